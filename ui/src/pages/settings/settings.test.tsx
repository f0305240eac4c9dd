import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, onTestFinished, test, vi } from "vitest";
import { fresh, installShell, settle } from "../../test/fakeShell";
import type { RuntimeView } from "./ai";
import { type AudioDevice, deviceEntries, formatLatency, formatRate, type HardwareProfile, rateChoices } from "./audio";
import { Segmented } from "./Segmented";
import { languageName } from "./languageName";

const out = (id: string, rates: number[], isDefault = false): AudioDevice => ({
  id,
  name: id,
  isDefault,
  sampleRates: rates,
});

describe("segmented choice", () => {
  test("a value that matches no option checks nothing; a choice hands back the option's own value", async () => {
    const onChange = vi.fn();
    render(
      <Segmented
        label="Taille maximale du cache"
        value={3000}
        options={[1, 2, 5].map((gb) => ({ value: gb * 1024, label: `${gb} Go` }))}
        onChange={onChange}
      />,
    );
    const radios = screen.getAllByRole("radio");
    expect(radios.map((r) => r.getAttribute("aria-checked"))).toEqual(["false", "false", "false"]);
    await userEvent.click(screen.getByRole("radio", { name: "2 Go" }));
    expect(onChange).toHaveBeenCalledWith(2048);
  });

  test("arrows move the check and the strip is one Tab stop", async () => {
    const onChange = vi.fn();
    render(
      <>
        <button>avant</button>
        <Segmented
          label="Thème"
          value="dark"
          options={[
            { value: "dark", label: "Sombre" },
            { value: "light", label: "Clair" },
          ]}
          onChange={onChange}
        />
        <button>après</button>
      </>,
    );
    screen.getByRole("button", { name: "avant" }).focus();
    await userEvent.tab();
    expect(document.activeElement).toBe(screen.getByRole("radio", { name: "Sombre" }));
    // Held down: the roving focus moves on the next turn of the event loop, as a key is still pressed.
    await userEvent.keyboard("{ArrowRight>}");
    await vi.waitFor(() => expect(onChange).toHaveBeenLastCalledWith("light"));
    await userEvent.keyboard("{/ArrowRight}");
    await userEvent.tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "après" }));
  });

  test("language names are written in their own language, capitalised", () => {
    expect(languageName("fr")).toBe("Français");
    expect(languageName("de")).toBe("Deutsch");
  });
});

describe("audio choices", () => {
  test.each<[string, AudioDevice[], string | null, string[]]>([
    ["nothing stored", [out("a", [])], null, ["", "a"]],
    ["a listed device", [out("a", []), out("b", [])], "b", ["", "a", "b"]],
    ["an unplugged device stays visible", [out("a", [])], "gone", ["", "a", "gone"]],
    ["before the first list", [], "gone", ["", "gone"]],
  ])("device entries: %s", (_, devices, value, entries) => {
    const got = deviceEntries(devices, value, "Celui du système", "Périphérique débranché");
    expect(got.map((e) => e.value)).toEqual(entries);
    expect(got[0].label).toBe("Celui du système");
    if (value !== null && !devices.some((d) => d.id === value))
      expect(got.at(-1)!.label).toBe("Périphérique débranché");
  });

  const outputs = [out("a", [44100, 48000], true), out("b", [48000, 96000])];
  test.each<[string, string | null, number | null, number[]]>([
    ["the default device's rates", null, null, [44100, 48000]],
    ["the stored device's rates", "b", null, [48000, 96000]],
    ["a stored rate the device lacks, in its place", "b", 22050, [22050, 48000, 96000]],
    ["no duplicate", "b", 48000, [48000, 96000]],
    ["an unplugged device: the stored rate only", "gone", 44100, [44100]],
    ["an unplugged device and no rate", "gone", null, []],
  ])("rates: %s", (_, device, rate, rates) => {
    expect(rateChoices(outputs, device, rate)).toEqual(rates);
  });

  test("rate and latency texts", () => {
    expect(formatRate(44100)).toBe("44,1 kHz");
    expect(formatRate(48000)).toBe("48 kHz");
    expect(formatLatency(10.66)).toBe("10,7 ms");
    expect(formatLatency(null)).toBe("—");
  });
});

const gpu = (cuda: boolean, vramBytes = 8 * 2 ** 30) => ({
  name: "Carte",
  vramBytes,
  driver: cuda ? "580.95" : null,
  cuda,
});
const profile = (patch: Partial<HardwareProfile> = {}): HardwareProfile => ({
  cpu: "Foo CPU",
  physicalCores: 8,
  threads: 16,
  ramTotalBytes: 16 * 2 ** 30,
  ramAvailableBytes: 9 * 2 ** 30,
  gpus: [],
  tier: "standard",
  ...patch,
});

describe("hardware group", () => {
  test("tier steps: one image, the steps below softened, the tier in full, the rest neutral", async () => {
    const { TierSteps } = await import("./TierSteps");
    render(<TierSteps tier="standard" />);
    const image = screen.getByRole("img", { name: "Niveau 2 sur 3 : Standard" });
    expect([...image.children].map((c) => c.className)).toEqual([
      "tier-step tier-step--below",
      "tier-step tier-step--current",
      "tier-step",
    ]);
  });

  test("cards: none, one without memory, and the CUDA badge", async () => {
    const shell = installShell({ hardware_profile: () => profile() });
    const { HardwareSettings } = await fresh(() => import("./HardwareSettings"));
    const view = render(<HardwareSettings />);
    expect(
      await screen.findByText("Aucune carte graphique détectée : les traitements IA utiliseront le processeur."),
    ).toBeTruthy();
    expect(screen.getByText("8 cœurs, 16 threads")).toBeTruthy();
    view.unmount();
    shell.on("hardware_profile", () => profile({ gpus: [gpu(true), gpu(false, 0)], tier: "advanced" }));
    render(<HardwareSettings />);
    expect(await screen.findByText("Pilote 580.95. CUDA sera confirmé à l'installation du moteur IA.")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
    expect(screen.getByText("CUDA")).toBeTruthy();
    expect(screen.getByText("Sans CUDA")).toBeTruthy();
    // The window regaining the focus reads the machine again.
    const before = shell.calls.filter((c) => c.cmd === "hardware_profile").length;
    window.dispatchEvent(new Event("focus"));
    expect(shell.calls.filter((c) => c.cmd === "hardware_profile").length).toBe(before + 1);
  });
});

const installed = (variant: "cpu" | "cuda", cuda = variant === "cuda"): RuntimeView => ({
  info: {
    variant,
    health: {
      python: "3.12.8",
      torch: "2.9.1",
      cuda,
      device: cuda ? "NVIDIA RTX" : null,
      cudaError: cuda ? null : "pas de pilote",
    },
    installedAt: 0,
    sizeBytes: 700 * 2 ** 20,
  },
  present: true,
  dir: "/d/ai-runtime",
});
const ABSENT: RuntimeView = { info: null, present: false, dir: "/d/ai-runtime" };
const PARTIAL: RuntimeView = { info: null, present: true, dir: "/d/ai-runtime" };
const MODELS = ["htdemucs", "htdemucs_ft", "htdemucs_6s"].map((id) => ({
  id,
  stems: ["vocals", "drums", "bass", "other"],
  sizeBytes: 80 * 2 ** 20,
  installed: false,
  installing: false,
}));

async function renderAi(view: RuntimeView, hw: HardwareProfile) {
  const shell = installShell({
    ai_runtime: () => view,
    hardware_profile: () => hw,
    ai_models: () => MODELS,
    ai_runtime_install: () => 7,
  });
  const { AiSettings } = await fresh(() => import("./AiSettings"));
  render(<AiSettings />);
  await screen.findByRole("radiogroup", { name: "Version" });
  await settle();
  return shell;
}

const card = (name: RegExp) => screen.getByRole("radio", { name });

describe("AI group", () => {
  test("without a CUDA card: the CUDA card is disabled, the processor checked and recommended", async () => {
    await renderAi(ABSENT, profile({ gpus: [gpu(false)] }));
    const cuda = card(/Carte graphique \(CUDA\)/);
    expect(cuda.hasAttribute("disabled")).toBe(true);
    expect(within(cuda).getByText("Aucune carte NVIDIA compatible détectée sur ce PC.")).toBeTruthy();
    expect(within(cuda).queryByText("Recommandé")).toBeNull();
    const cpu = card(/Processeur/);
    expect(cpu.getAttribute("aria-checked")).toBe("true");
    expect(within(cpu).getByText("Recommandé")).toBeTruthy();
    expect(screen.getByText("Non installé")).toBeTruthy();
  });

  test("with a CUDA card and nothing installed: CUDA is checked; picking the processor installs it", async () => {
    const shell = await renderAi(ABSENT, profile({ gpus: [gpu(true)], tier: "advanced" }));
    expect(card(/Carte graphique \(CUDA\)/).getAttribute("aria-checked")).toBe("true");
    await userEvent.click(card(/Processeur/));
    await userEvent.click(screen.getByRole("button", { name: "Installer le moteur IA" }));
    expect(shell.calls).toContainEqual({ cmd: "ai_runtime_install", args: { variant: "cpu" } });
    // The advanced tier recommends the refined model.
    const refined = screen.getByText("Demucs HT affiné").parentElement!;
    expect(within(refined).getByText("Recommandé")).toBeTruthy();
  });

  test("installed on the processor: another variant offers a reinstall, the same one hides it", async () => {
    await renderAi(installed("cpu"), profile({ gpus: [gpu(true)] }));
    expect(screen.getByText("PyTorch 2.9.1, Python 3.12.8. 700 Mo sur le disque.")).toBeTruthy();
    expect(screen.getByText("Calcul sur le processeur")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Installer/ })).toBeNull();
    await userEvent.click(card(/Carte graphique \(CUDA\)/));
    expect(screen.getByRole("button", { name: "Installer cette version" })).toBeTruthy();
    await userEvent.click(card(/Processeur/));
    expect(screen.queryByRole("button", { name: /Installer/ })).toBeNull();
    // Any other tier recommends the plain model.
    expect(within(screen.getByText("Demucs HT").parentElement!).getByText("Recommandé")).toBeTruthy();
  });

  test("a CUDA install whose card failed warns with the failure", async () => {
    await renderAi(installed("cuda", false), profile({ gpus: [gpu(true)] }));
    expect(screen.getByText("La carte graphique n'a pas pu être utilisée : pas de pilote")).toBeTruthy();
    expect(screen.getByText("Calcul sur le processeur").className).toContain("badge--warning");
  });

  test("an interrupted install offers to resume or to remove its files, after a question", async () => {
    const shell = await renderAi(PARTIAL, profile());
    expect(screen.getByText(/^Installation interrompue\./)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Installer le moteur IA" })).toBeTruthy();
    shell.on("plugin:dialog|message", () => "Annuler");
    await userEvent.click(screen.getByRole("button", { name: "Supprimer les fichiers" }));
    await settle();
    expect(shell.calls).toContainEqual({
      cmd: "plugin:dialog|message",
      args: {
        title: "Moteur IA",
        message: "Supprimer les fichiers de l'installation interrompue ?",
        kind: "warning",
        buttons: ["Supprimer", "Annuler"],
      },
    });
    expect(shell.calls.some((c) => c.cmd === "ai_runtime_remove")).toBe(false);
  });

  test('"ai:changed" reloads while shown and is no longer heard once the page goes', async () => {
    const shell = await renderAi(ABSENT, profile());
    const reads = () => shell.calls.filter((c) => c.cmd === "ai_runtime").length;
    const before = reads();
    shell.emit("ai:changed");
    await settle();
    expect(reads()).toBe(before + 1);
    expect(shell.listeners("ai:changed")).toBe(2);
    // Unmounting the page drops both subscriptions.
    const { cleanup } = await import("@testing-library/react");
    cleanup();
    expect(shell.listeners("ai:changed")).toBe(0);
  });
});

describe("settings page", () => {
  test("scrolls to the section the navigation names, again for each new one; an empty cache cannot be emptied", async () => {
    const shell = installShell({
      settings_get: () => ({
        theme: "dark",
        uiScale: 100,
        language: "fr",
        projectsDir: "/p",
        exportsDir: "/e",
        cacheMaxMb: 3000,
        volume: 80,
        outputDevice: null,
        inputDevice: null,
        sampleRate: null,
        bufferFrames: null,
        checkUpdates: false,
      }),
      storage_info: () => ({ cacheDir: "/c", cacheBytes: 0, dataDir: "/d" }),
      audio_devices: () => ({ outputs: [], inputs: [] }),
      hardware_profile: () => profile(),
      ai_runtime: () => ABSENT,
      ai_models: () => [],
    });
    const scrolled: string[] = [];
    const original = Element.prototype.scrollIntoView;
    onTestFinished(() => {
      Element.prototype.scrollIntoView = original;
    });
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.id);
    };
    const { useSettings } = await fresh(() => import("../../stores/settings"));
    await useSettings.getState().load();
    const { Settings } = await import("./Settings");
    const { createMemoryRouter, RouterProvider } = await import("react-router");
    const router = createMemoryRouter([{ path: "/parametres", element: <Settings /> }], {
      initialEntries: [{ pathname: "/parametres", state: { section: "a-propos" } }],
    });
    render(<RouterProvider router={router} />);
    expect(scrolled).toEqual(["a-propos"]);
    const { act } = await import("@testing-library/react");
    await act(() => router.navigate("/parametres", { state: { section: "a-propos" } }));
    expect(scrolled).toEqual(["a-propos", "a-propos"]);

    expect(await screen.findByText("0 o utilisés")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Vider" }).hasAttribute("disabled")).toBe(true);
    // 3000 Mo is none of the offered limits.
    const limits = within(screen.getByRole("radiogroup", { name: "Taille maximale du cache" })).getAllByRole("radio");
    expect(limits.some((r) => r.getAttribute("aria-checked") === "true")).toBe(false);
    expect(screen.getByText("ZORVANE 1.0.0")).toBeTruthy();
    expect(shell.calls.filter((c) => c.cmd === "storage_info")).toHaveLength(1);
  });
});
