import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router";
import { describe, expect, test, vi } from "vitest";
import type { Notices } from "../../core/notices";

const load = vi.hoisted(() => ({ notices: vi.fn<() => Promise<Notices>>() }));
vi.mock("../../core/notices", () => ({ loadNotices: load.notices }));

const DATA: Notices = {
  extra: "Titre\n\nFFmpeg est téléchargé.\nLe moteur IA aussi.",
  packages: [
    {
      ecosystem: "backend",
      name: "libsqlite3-0",
      version: "3.40.1-2",
      license: "public-domain",
      url: "https://sqlite.org",
      texts: [0],
    },
    { ecosystem: "model", name: "basic-pitch", version: "", license: "Apache-2.0", url: "https://x", texts: [] },
    { ecosystem: "interface", name: "react", version: "19.3.1", license: "MIT", url: "https://react.dev", texts: [1] },
  ],
  texts: ["The author disclaims copyright.", "MIT License\n\nPermission is hereby granted"],
};

async function show() {
  const { NoticesPage } = await import("./NoticesPage");
  render(
    <MemoryRouter>
      <NoticesPage />
    </MemoryRouter>,
  );
}

describe("notices page", () => {
  test("a chunk that fails to load says why instead of loading for ever", async () => {
    load.notices.mockRejectedValueOnce(new TypeError("Failed to fetch dynamically imported module"));
    await show();
    expect(screen.getByText("Chargement de la liste…")).toBeTruthy();
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Erreur inattendue (Failed to fetch dynamically imported module).",
    );
  });

  test("kinds with their counts, rows that open, and a search without result", async () => {
    load.notices.mockResolvedValueOnce(DATA);
    await show();
    await userEvent.click(await screen.findByRole("radio", { name: "Modèles 1" }));
    expect(screen.getByRole("radio", { name: "Tous 3" }).getAttribute("aria-checked")).toBe("false");
    const row = screen.getByRole("button", { name: /basic-pitch/ });
    // No version: no version figure beside the name.
    expect(row.querySelector(".notice__version")).toBeNull();
    await userEvent.click(row);
    expect(row.getAttribute("aria-expanded")).toBe("true");
    expect(
      screen.getByText(
        "Ce composant ne fournit pas de fichier de licence. Il est publié sous Apache-2.0 : le texte se trouve avec ses sources.",
      ),
    ).toBeTruthy();

    await userEvent.click(screen.getByRole("radio", { name: "Tous 3" }));
    const search = screen.getByRole("searchbox", { name: "Rechercher un composant ou une licence" });
    await userEvent.type(search, "xyz");
    expect(screen.getByText("Aucun composant ne correspond à « xyz ».")).toBeTruthy();
    // Widened again, the row that disappeared comes back closed.
    await userEvent.clear(search);
    expect(screen.getByRole("button", { name: /basic-pitch/ }).getAttribute("aria-expanded")).toBe("false");
    expect(screen.getByText(/FFmpeg est téléchargé\.\s+Le moteur IA aussi\./)).toBeTruthy();
  });
});
