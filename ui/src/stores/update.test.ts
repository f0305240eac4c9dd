import { describe, expect, test } from "vitest";
import { fresh, installShell, removeShell } from "../test/fakeShell";
import type { UpdateView } from "./update";

const VIEW: UpdateView = { configured: true, current: "1.0.0", available: "1.0.1", notes: "n", ready: null };
const FAILED = { code: "update.failed", params: { detail: "hôte injoignable" } };

async function store(handlers: Parameters<typeof installShell>[0]) {
  const shell = installShell(handlers);
  const { useUpdate } = await fresh(() => import("./update"));
  return { shell, useUpdate };
}

describe("update store", () => {
  test("a check keeps the answer; a failed one keeps the previous view, and says so only when not quiet", async () => {
    let fail = false;
    const { useUpdate } = await store({
      update_check: () => {
        if (fail) throw FAILED;
        return VIEW;
      },
    });
    await useUpdate.getState().check();
    expect(useUpdate.getState()).toMatchObject({ view: VIEW, checking: false, error: null });
    fail = true;
    await useUpdate.getState().check(true);
    expect(useUpdate.getState()).toMatchObject({ view: VIEW, checking: false, error: null });
    await useUpdate.getState().check();
    expect(useUpdate.getState()).toMatchObject({ view: VIEW, checking: false, error: FAILED });
    // The next check clears the shown error, even a quiet one that fails.
    await useUpdate.getState().check(true);
    expect(useUpdate.getState().error).toBeNull();
  });

  test("checking is true while the back end has not answered", async () => {
    const shell = installShell({});
    const pending = shell.hold("update_check");
    const { useUpdate } = await fresh(() => import("./update"));
    const done = useUpdate.getState().check();
    expect(useUpdate.getState().checking).toBe(true);
    pending[0].resolve(VIEW);
    await done;
    expect(useUpdate.getState().checking).toBe(false);
  });

  test("download and install keep their failure; download clears an old one first, install does not", async () => {
    const { shell, useUpdate } = await store({
      update_download: () => 7,
      update_install: () => {
        throw { code: "update.notReady", params: {} };
      },
    });
    useUpdate.setState({ error: FAILED });
    await useUpdate.getState().download();
    expect(useUpdate.getState().error).toBeNull();
    await useUpdate.getState().install();
    expect(useUpdate.getState().error).toEqual({ code: "update.notReady", params: {} });
    expect(shell.calls.map((c) => c.cmd)).toEqual(["update_download", "update_install"]);
  });

  test("outside the desktop shell a check changes nothing", async () => {
    removeShell();
    const { useUpdate } = await fresh(() => import("./update"));
    await useUpdate.getState().check();
    expect(useUpdate.getState()).toMatchObject({ view: null, checking: false, error: null });
  });
});
