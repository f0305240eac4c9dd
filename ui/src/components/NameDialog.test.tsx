import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, test, vi } from "vitest";
import { NameDialog } from "./NameDialog";

function Harness({
  onSubmit,
  allowEmpty,
}: {
  onSubmit: (v: string) => Promise<unknown> | unknown;
  allowEmpty?: boolean;
}) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        ouvrir
      </button>
      <NameDialog
        open={open}
        onOpenChange={setOpen}
        title="Nouveau projet"
        description="Il est créé dans votre dossier des projets."
        label="Nom du projet"
        initial="Sans titre"
        submitText="Créer"
        cancelText="Annuler"
        allowEmpty={allowEmpty}
        maxLength={10}
        onSubmit={onSubmit}
      />
    </>
  );
}

async function openDialog(onSubmit: (v: string) => Promise<unknown> | unknown, allowEmpty?: boolean) {
  const user = userEvent.setup();
  render(<Harness onSubmit={onSubmit} allowEmpty={allowEmpty} />);
  await user.click(screen.getByRole("button", { name: "ouvrir" }));
  return { user, field: screen.getByRole("textbox", { name: "Nom du projet" }) as HTMLInputElement };
}

describe("NameDialog", () => {
  test("opens on the initial value, focused and selected, described by its description", async () => {
    const { field } = await openDialog(() => undefined);
    expect(field.value).toBe("Sans titre");
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, "Sans titre".length]);
    expect(screen.getByRole("dialog", { name: "Nouveau projet" }).getAttribute("aria-describedby")).toBeTruthy();
    expect(screen.getByRole("dialog").textContent).toContain("Il est créé dans votre dossier des projets.");
  });

  test("spaces alone keep the submit disabled; the handler gets the trimmed value; at most maxLength", async () => {
    const onSubmit = vi.fn();
    const { user, field } = await openDialog(onSubmit);
    await user.clear(field);
    await user.type(field, "   ");
    expect((screen.getByRole("button", { name: "Créer" }) as HTMLButtonElement).disabled).toBe(true);
    await user.type(field, "{Enter}");
    expect(onSubmit).not.toHaveBeenCalled();
    await user.clear(field);
    await user.type(field, "  Démo 2025 longue ");
    expect(field.value).toBe("  Démo 202");
    await user.type(field, "{Enter}");
    expect(onSubmit).toHaveBeenCalledWith("Démo 202");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  test("an empty name can be allowed", async () => {
    const onSubmit = vi.fn();
    const { user, field } = await openDialog(onSubmit, true);
    await user.clear(field);
    await user.type(field, "  {Enter}");
    expect(onSubmit).toHaveBeenCalledWith("");
  });

  test("Enter twice quickly submits once", async () => {
    let finish: () => void = () => undefined;
    const onSubmit = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const { user } = await openDialog(onSubmit);
    await user.keyboard("{Enter}{Enter}");
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect((screen.getByRole("button", { name: "Créer" }) as HTMLButtonElement).disabled).toBe(true);
    finish();
    await vi.waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  test("a failing handler leaves the dialog open with the value kept", async () => {
    const { user, field } = await openDialog(() => Promise.reject(new Error("refusé")));
    await user.clear(field);
    await user.type(field, "x{Enter}");
    await vi.waitFor(() =>
      expect((screen.getByRole("button", { name: "Créer" }) as HTMLButtonElement).disabled).toBe(false),
    );
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(field.value).toBe("x");
  });

  test.each([
    ["Escape", "{Escape}"],
    ["cancel", null],
  ])("%s closes without submitting; reopening shows the initial value", async (_, keys) => {
    const onSubmit = vi.fn();
    const { user, field } = await openDialog(onSubmit);
    await user.type(field, "abc");
    if (keys) await user.keyboard(keys);
    else await user.click(screen.getByRole("button", { name: "Annuler" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.click(screen.getByRole("button", { name: "ouvrir" }));
    expect((screen.getByRole("textbox", { name: "Nom du projet" }) as HTMLInputElement).value).toBe("Sans titre");
    expect(onSubmit).not.toHaveBeenCalled();
  });
});
