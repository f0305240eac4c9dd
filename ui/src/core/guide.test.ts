import { describe, expect, test } from "vitest";
import { type Block, inline, moduleHelp, PAGES, parse, resolvePage, title, TOC } from "./guide";

const text = (t: string) => ({ kind: "text", text: t });
const para = (...content: unknown[]) => ({ kind: "paragraph", content });

describe("guide parser", () => {
  test.each<[string, string, unknown[]]>([
    ["four hashes are text", "#### Titre", [para(text("#### Titre"))]],
    [
      "a heading needs white space",
      "#Titre\n## Deux",
      [para(text("#Titre")), { kind: "heading", level: 2, content: [text("Deux")] }],
    ],
    [
      "an ordered item holds a paragraph and a nested list",
      "2. Choisissez un modèle :\n   - un\n   - deux",
      [
        {
          kind: "list",
          ordered: true,
          items: [
            [
              para(text("Choisissez un modèle :")),
              { kind: "list", ordered: false, items: [[para(text("un"))], [para(text("deux"))]] },
            ],
          ],
        },
      ],
    ],
    [
      "an empty line between items makes two lists",
      "- a\n\n- b",
      [
        { kind: "list", ordered: false, items: [[para(text("a"))]] },
        { kind: "list", ordered: false, items: [[para(text("b"))]] },
      ],
    ],
    [
      "a marker of the other kind starts a new list",
      "- a\n1. b",
      [
        { kind: "list", ordered: false, items: [[para(text("a"))]] },
        { kind: "list", ordered: true, items: [[para(text("b"))]] },
      ],
    ],
    [
      "indented lines continue the item; an indented dash stays in a paragraph",
      "- un\n  suite\nligne\n  - pas une liste",
      [{ kind: "list", ordered: false, items: [[para(text("un suite"))]] }, para(text("ligne - pas une liste"))],
    ],
    ["CRLF and white space around joined lines", "  a \r\n b\r\n\r\nc", [para(text("a b")), para(text("c"))]],
  ])("%s", (_, markdown, blocks) => {
    expect(parse(markdown)).toEqual(blocks);
  });

  test.each<[string, unknown[]]>([
    ["**gras** et `code`", [{ kind: "strong", text: "gras" }, text(" et "), { kind: "code", text: "code" }]],
    ["[**x**](a.md)", [{ kind: "link", text: "**x**", href: "a.md" }]],
    ["a * b _c_ <b>&amp;</b>", [text("a * b _c_ <b>&amp;</b>")]],
    ["**non fermé et [lien](b c)", [text("**non fermé et [lien](b c)")]],
    ["`a**b**`", [{ kind: "code", text: "a**b**" }]],
  ])("inline %s", (source, pieces) => {
    expect(inline(source)).toEqual(pieces);
  });

  test.each<[string, string, string | null]>([
    ["modules/lyrika-stage", "../parametres.md", "parametres"],
    ["index", "modules/brindle-deck.md", "modules/brindle-deck"],
    ["index", "./b.md", "b"],
    ["index", "https://ffmpeg.org/a.md", null],
    ["index", "mailto:x@y.md", null],
    ["index", "a.md#section", null],
    ["index", "notes.txt", null],
  ])("resolvePage(%s, %s)", (from, href, page) => {
    expect(resolvePage(from, href)).toBe(page);
  });

  test("moduleHelp knows the module pages only", () => {
    expect(moduleHelp("brindle-deck")).toBe("/aide/modules/brindle-deck");
    expect(moduleHelp("inconnu")).toBeNull();
  });
});

describe("the guide's pages", () => {
  function links(blocks: Block[]): string[] {
    return blocks.flatMap((b) =>
      b.kind === "list" ? b.items.flatMap(links) : b.content.flatMap((p) => (p.kind === "link" ? [p.href] : [])),
    );
  }

  test("twenty pages, each with a title, every page link reaching a page", () => {
    expect(PAGES.size).toBe(20);
    for (const [id, blocks] of PAGES) {
      expect(blocks[0]?.kind, id).toBe("heading");
      for (const href of links(blocks)) {
        const target = resolvePage(id, href);
        if (target !== null) expect(PAGES.has(target), `${id} → ${href}`).toBe(true);
      }
    }
    expect(title("index")).toBe("Guide de ZORVANE");
    expect(title("modules/brindle-deck")).toBe("Brindle Deck");
  });

  test("the table of contents lists every page once, guide pages then modules in table order", () => {
    expect(TOC).toEqual([
      "index",
      "prise-en-main",
      "bibliotheque",
      "projets-et-studio",
      "modules",
      "parametres",
      ...[
        "brindle-deck",
        "lyrika-stage",
        "quorra-shift",
        "talvex-press",
        "pendra-click",
        "harlune-scope",
        "carimo-coach",
        "notiva-grid",
        "lumeri-polish",
        "sendra-mend",
        "ostrel-lens",
        "tessor-slicer",
        "parvo-take",
        "rondel-mix",
      ].map((m) => `modules/${m}`),
    ]);
    expect(new Set(TOC)).toEqual(new Set(PAGES.keys()));
  });
});
