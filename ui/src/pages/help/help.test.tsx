import { act, render, screen, within } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { beforeEach, describe, expect, test } from "vitest";
import { useModules } from "../../stores/modules";
import { moduleView } from "../../test/modules";
import { routes } from "../../routes";

beforeEach(() => useModules.setState({ view: null, error: null }));

function at(path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(<RouterProvider router={router} />);
  return router;
}
const text = () => document.querySelector(".help-text") as HTMLElement;

describe("help page", () => {
  test("an installed module's page opens the module first; a module not installed has no such link", () => {
    useModules.setState({
      view: {
        coreVersion: "1.0.0",
        catalogGeneratedAt: 0,
        canRefresh: false,
        modules: [moduleView("brindle-deck"), moduleView("lyrika-stage", { version: null })],
      },
    });
    at("/aide/modules/brindle-deck");
    expect(within(text()).getByRole("link", { name: "Ouvrir Brindle Deck" }).getAttribute("href")).toBe(
      "/m/brindle-deck",
    );
    expect(screen.getByRole("link", { name: "Brindle Deck", current: "page" })).toBeTruthy();
  });

  test("links: a guide page is followed, an address stays text; a new page starts at the top", async () => {
    const router = at("/aide/modules/lyrika-stage");
    expect(within(text()).queryByRole("link", { name: /^Ouvrir/ })).toBeNull();
    expect(within(text()).getByRole("link", { name: "Paramètres" }).getAttribute("href")).toBe("/aide/parametres");
    const main = document.querySelector(".layout__main") as HTMLElement;
    main.scrollTop = 500;
    await act(() => router.navigate("/aide/modules/talvex-press"));
    expect(main.scrollTop).toBe(0);
    // Talvex Press names FFmpeg's site: no browser of its own, so the address is shown as text.
    expect(text().textContent).toContain("https://ffmpeg.org");
    expect(text().textContent).toContain("le site de FFmpeg (https://ffmpeg.org)");
    expect(within(text()).queryByRole("link", { name: /FFmpeg/ })).toBeNull();
  });

  test("an unknown page leads back to the table of contents", () => {
    at("/aide/inconnu");
    expect(screen.getByRole("heading", { name: "Page introuvable", level: 1 })).toBeTruthy();
    expect(within(text()).getByRole("link", { name: "Sommaire" }).getAttribute("href")).toBe("/aide");
    expect(
      within(screen.getByRole("navigation", { name: "Sommaire de l'aide" })).queryByRole("link", { current: "page" }),
    ).toBeNull();
  });
});
