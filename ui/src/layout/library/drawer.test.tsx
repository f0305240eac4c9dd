import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, test } from "vitest";
import type { LibraryFile } from "../../stores/library";
import type { PlayerState } from "../../stores/player";
import { fresh, type Handler, installShell, settle } from "../../test/fakeShell";
import { libraryFile, playerState, projectView } from "../../test/records";

async function open(
  files: LibraryFile[] | null,
  state: PlayerState = playerState(),
  handlers: Record<string, Handler> = {},
) {
  const shell = installShell({
    library_list: () => {
      if (files === null) throw { code: "store.error", params: { detail: "verrou" } };
      return files;
    },
    player_state: () => state,
    library_peaks: () => new ArrayBuffer(0),
    player_load: () => null,
    player_pause: () => null,
    ...handlers,
  });
  const stores = await fresh(async () => ({
    ...(await import("../../stores/library")),
    ...(await import("../../stores/player")),
    ...(await import("../../stores/ui")),
    ...(await import("../../stores/project")),
    ...(await import("./LibraryDrawer")),
  }));
  await stores.useLibrary.getState().init();
  await stores.usePlayer.getState().init();
  await settle();
  await act(async () => {
    render(<stores.LibraryDrawer />);
  });
  shell.calls.length = 0;
  return { shell, ...stores };
}

const files = [
  libraryFile(1, { title: "Été indien", artist: "Joe Dassin", durationMs: 227_000, addedAt: 3 }),
  libraryFile(2, { title: "Nuit", artist: null, addedAt: 2, cover: "/data/covers/ab.jpg" }),
  libraryFile(3, { title: null, name: "parti.wav", missing: true, addedAt: 1 }),
];

const openView = projectView();

const rows = () => screen.getAllByRole("listitem").filter((li) => li.hasAttribute("data-row"));

describe("library drawer", () => {
  test("header, count of every file, rows in the sort order with their texts", async () => {
    await open(files);
    const drawer = screen.getByRole("complementary", { name: "Bibliothèque" });
    expect(within(drawer).getByText("3 morceaux")).toBeTruthy();
    expect(rows().map((r) => within(r).getAllByText(/./)[0].textContent)).toEqual(["Été indien", "Nuit", "parti.wav"]);
    const [first, second, third] = rows();
    expect(within(first).getByText("Joe Dassin")).toBeTruthy();
    expect(within(first).getByText("3:47")).toBeTruthy();
    expect(within(second).getByText("Artiste inconnu")).toBeTruthy();
    // The two text lines carry the full path as their tooltip.
    expect(within(second).getByText("Nuit").parentElement!.getAttribute("title")).toBe("/musique/piste-2.wav");
    expect(second.querySelector("img")!.getAttribute("src")).toBe(
      `asset://localhost/${encodeURIComponent("/data/covers/ab.jpg")}`,
    );
    // A missing file: "Introuvable", no play or queue button, but it can be removed.
    expect(within(third).getByText("Introuvable")).toBeTruthy();
    expect(within(third).queryByRole("button", { name: /^Lire/ })).toBeNull();
    expect(
      within(third)
        .getAllByRole("button")
        .map((b) => b.getAttribute("aria-label")),
    ).toEqual(["Retirer parti.wav de la bibliothèque"]);
  });

  test("a search that matches nothing says so; the sort and the search are the store's", async () => {
    const { useLibrary } = await open(files);
    await userEvent.type(
      screen.getByRole("searchbox", { name: "Rechercher un titre, un artiste, un album" }),
      "zz top",
    );
    expect(screen.getByText("Aucun morceau ne correspond à « zz top ».")).toBeTruthy();
    await userEvent.clear(screen.getByRole("searchbox"));
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Trier par" }), "Titre");
    expect(useLibrary.getState().sort).toBe("title");
    expect(rows().map((r) => r.querySelector(".lib-row__title")!.textContent)).toEqual([
      "Été indien",
      "Nuit",
      "parti.wav",
    ]);
    expect(
      within(screen.getByRole("combobox", { name: "Trier par" }))
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Ajouts récents", "Titre", "Artiste", "Durée"]);
  });

  test("double-click plays; the play button on the loaded file pauses it; the current row is marked", async () => {
    const { shell } = await open(files, playerState({ fileId: 2, playing: true, duration: 180 }));
    fireEvent.doubleClick(rows()[0]);
    fireEvent.doubleClick(rows()[2]);
    await settle();
    expect(shell.calls).toEqual([{ cmd: "player_load", args: { id: 1, autoplay: true } }]);
    expect(rows()[1].getAttribute("aria-current")).toBe("true");
    expect(rows()[0].hasAttribute("aria-current")).toBe(false);
    await userEvent.click(screen.getByRole("button", { name: "Mettre Nuit en pause" }));
    expect(shell.calls.at(-1)).toEqual({ cmd: "player_pause" });
    expect(screen.getByRole("button", { name: "Lire Été indien" })).toBeTruthy();
  });

  test("the queue: added from a row, shown in order with its places, '—' for a file no longer listed", async () => {
    const { useUi } = await open(files);
    expect(screen.queryByRole("region", { name: "File d'attente" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Lire ensuite : Été indien" }));
    await userEvent.click(screen.getByRole("button", { name: "Lire ensuite : Nuit" }));
    await userEvent.click(screen.getByRole("button", { name: "Lire ensuite : Été indien" }));
    act(() => useUi.getState().enqueue(99));
    const queue = screen.getByRole("region", { name: "File d'attente" });
    expect(within(queue).getByText("À suivre : 4 morceaux")).toBeTruthy();
    expect(
      within(queue)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["1Été indien", "2Nuit", "3Été indien", "4—"]);
    await userEvent.click(within(queue).getAllByRole("button", { name: "Retirer de la file" })[1]);
    expect(useUi.getState().queue).toEqual([1, 1, 99]);
    await userEvent.click(within(queue).getByRole("button", { name: "Vider" }));
    expect(screen.queryByRole("region", { name: "File d'attente" })).toBeNull();
  });

  test("removing asks first; the row goes after the next list", async () => {
    let listed = files;
    const { shell, useLibrary } = await open(files, playerState(), {
      "plugin:dialog|message": () => "Retirer",
      library_remove: () => {
        listed = files.slice(1);
        return null;
      },
      library_list: () => listed,
    });
    await userEvent.click(screen.getByRole("button", { name: "Retirer Été indien de la bibliothèque" }));
    await settle();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["plugin:dialog|message", "library_remove"]);
    expect(rows()).toHaveLength(3);
    await act(() => useLibrary.getState().refresh());
    expect(rows()).toHaveLength(2);
  });

  test("« Ajouter au projet » only while a project is open, not for a missing file; it adds that one file", async () => {
    const { shell, useProject } = await open(files, playerState(), {
      project_add_tracks: (args) => ({ ...openView, document: { ...openView.document, name: String(args?.fileIds) } }),
    });
    expect(screen.queryByRole("button", { name: /^Ajouter au projet/ })).toBeNull();
    await act(async () => useProject.setState({ current: openView }));
    expect(
      screen.getAllByRole("button", { name: /^Ajouter au projet/ }).map((b) => b.getAttribute("aria-label")),
    ).toEqual(["Ajouter au projet : Été indien", "Ajouter au projet : Nuit"]);
    await userEvent.click(screen.getByRole("button", { name: "Ajouter au projet : Nuit" }));
    await settle();
    expect(shell.calls.filter((c) => c.cmd === "project_add_tracks")).toEqual([
      { cmd: "project_add_tracks", args: { fileIds: [2] } },
    ]);
    expect(useProject.getState().current?.document.name).toBe("2");
  });

  test.each([
    ["not loaded yet (the first list failed): blank", null, null],
    ["an empty library", [], "Votre bibliothèque est vide."],
  ])("list area, %s", async (_, listed, text) => {
    await open(listed);
    if (text === null) {
      expect(document.querySelector(".drawer__list-area")!.childElementCount).toBe(0);
      expect(screen.getByRole("alert").textContent).toContain("verrou");
    } else {
      expect(screen.getByText(text)).toBeTruthy();
      expect(screen.getByText(/Glissez des fichiers ou des dossiers/)).toBeTruthy();
    }
  });

  test("outside the desktop shell: the import buttons are disabled and the list says why", async () => {
    const { LibraryDrawer, useLibrary } = await fresh(async () => ({
      ...(await import("../../stores/library")),
      ...(await import("./LibraryDrawer")),
    }));
    await useLibrary.getState().init();
    render(<LibraryDrawer />);
    expect((screen.getByRole("button", { name: "Importer" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Importer un dossier" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Disponible dans l'application de bureau.")).toBeTruthy();
  });

  test("the close button closes the drawer", async () => {
    const { useUi } = await open([]);
    act(() => useUi.getState().setLibraryOpen(true));
    await userEvent.click(screen.getByRole("button", { name: "Fermer la bibliothèque" }));
    expect(useUi.getState().libraryOpen).toBe(false);
  });
});
