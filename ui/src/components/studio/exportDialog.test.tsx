import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, test } from "vitest";
import { fresh, type Handler, installShell, settle } from "../../test/fakeShell";
import { projectTrack, projectView } from "../../test/records";

const view = projectView([
  projectTrack("voix", {}, { sampleRate: 48_000, durationMs: 60_000 }),
  projectTrack("basse", {}, { sampleRate: 96_000, durationMs: 60_000 }),
]);

async function mount(handlers: Record<string, Handler>) {
  const shell = installShell({ project_track_peaks: () => new ArrayBuffer(0), ...handlers });
  const { ExportDialog, useProject } = await fresh(async () => ({
    ...(await import("./ExportDialog")),
    ...(await import("../../stores/project")),
  }));
  useProject.setState({ current: view });
  let setOpen: (o: boolean) => void = () => undefined;
  function Host() {
    const [open, set] = useState(true);
    setOpen = set;
    return <ExportDialog view={view} open={open} onOpenChange={set} />;
  }
  await act(async () => {
    render(<Host />);
  });
  await settle();
  const reopen = async () => {
    await act(async () => setOpen(false));
    await act(async () => setOpen(true));
    await settle();
  };
  return { shell, useProject, reopen };
}

const group = (name: string) => screen.getByRole("group", { name });
const checked = (name: string) =>
  within(group(name))
    .getAllByRole("radio")
    .filter((r) => r.getAttribute("aria-checked") === "true")
    .map((r) => r.firstChild!.textContent);
const offered = (name: string) =>
  within(group(name))
    .getAllByRole("radio")
    .map((r) => r.firstChild!.textContent);

describe("export dialog", () => {
  test("with ffmpeg: MP3 offers 48 kHz at most and WAV brings back 96; reopening resets the rate and keeps the codec", async () => {
    const { useProject, reopen } = await mount({ convert_view: () => ({ ffmpeg: { version: "6.1" } }) });
    expect(checked("Fréquence d'échantillonnage")).toEqual(["96 kHz"]);
    await userEvent.click(screen.getByRole("radio", { name: "MP3" }));
    expect(offered("Fréquence d'échantillonnage")).toEqual(["44,1 kHz", "48 kHz"]);
    expect(checked("Fréquence d'échantillonnage")).toEqual(["48 kHz"]);
    expect(offered("Qualité")).toEqual(["128 kb/s", "192 kb/s", "256 kb/s", "320 kb/s"]);
    await userEvent.click(screen.getByRole("radio", { name: "WAV" }));
    expect(checked("Fréquence d'échantillonnage")).toEqual(["96 kHz"]);

    await userEvent.click(screen.getByRole("radio", { name: /^FLAC/ }));
    await userEvent.click(screen.getByRole("radio", { name: "44,1 kHz" }));
    act(() => useProject.setState({ exportError: { code: "export.overwritesSource", params: { name: "voix" } } }));
    expect(screen.getByRole("alert").textContent).toContain("« voix »");
    await reopen();
    expect(checked("Format")).toEqual(["FLAC"]);
    expect(checked("Fréquence d'échantillonnage")).toEqual(["96 kHz"]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test.each([
    [
      "the system's",
      { version: "5.1.6-0+deb12u1", path: "/usr/bin/ffmpeg", system: true },
      "Les formats autres que WAV sont encodés par ffmpeg du système 5.1.6-0+deb12u1 (/usr/bin/ffmpeg).",
    ],
    [
      "a downloaded",
      { version: "7.1", installedAt: 1, sizeBytes: 2, system: false },
      "Les formats autres que WAV sont encodés par FFmpeg 7.1, téléchargé par ZORVANE.",
    ],
  ])("with %s ffmpeg the dialog says which one encodes", async (_, ffmpeg, said) => {
    await mount({ convert_view: () => ({ ffmpeg, downloadBytes: 1, unavailable: null, items: [] }) });
    expect(screen.getByText(said)).toBeTruthy();
  });

  test("without ffmpeg only WAV; a refusal shows in the dialog, which stays open", async () => {
    const { shell } = await mount({
      convert_view: () => {
        throw { code: "app.notBuilt", params: {} };
      },
      "plugin:dialog|save": () => "/e/voix.wav",
      project_render: () => {
        throw { code: "export.overwritesSource", params: { name: "voix" } };
      },
    });
    for (const codec of ["FLAC", "MP3", "AAC", "Ogg", "ALAC", "AIFF"]) {
      expect((screen.getByRole("radio", { name: codec }) as HTMLButtonElement).disabled).toBe(true);
    }
    expect(screen.getByText(/demandent FFmpeg/)).toBeTruthy();
    expect(screen.queryByText(/encodés par/)).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Exporter…" }));
    await settle();
    expect(shell.calls.find((c) => c.cmd === "project_render")?.args).toEqual({
      path: view.path,
      dest: "/e/voix.wav",
      format: "pcm24",
      rate: 96_000,
      encode: null,
    });
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("une source n'est jamais écrasée");
    expect((screen.getByRole("button", { name: "Exporter…" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
