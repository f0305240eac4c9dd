// The user guide: every Markdown file of docs/guide, compiled in as text and parsed once when the script
// loads by a reader of exactly the subset the guide uses. Nothing it reads ever becomes markup.

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "strong"; text: string }
  | { kind: "code"; text: string }
  | { kind: "link"; text: string; href: string };

export type Block =
  | { kind: "heading"; level: 1 | 2 | 3; content: Inline[] }
  | { kind: "paragraph"; content: Inline[] }
  | { kind: "list"; ordered: boolean; items: Block[][] };

const INLINE = /\*\*(.+?)\*\*|`([^`]+)`|\[([^\]]+)\]\(([^)\s]+)\)/gs;

export function inline(text: string): Inline[] {
  const out: Inline[] = [];
  let last = 0;
  for (const m of text.matchAll(INLINE)) {
    const at = m.index;
    if (at > last) out.push({ kind: "text", text: text.slice(last, at) });
    if (m[1] !== undefined) out.push({ kind: "strong", text: m[1] });
    else if (m[2] !== undefined) out.push({ kind: "code", text: m[2] });
    else out.push({ kind: "link", text: m[3], href: m[4] });
    last = at + m[0].length;
  }
  if (last < text.length) out.push({ kind: "text", text: text.slice(last) });
  return out;
}

const HEADING = /^(#{1,3})\s(.*)$/s;
const ITEM = /^(-|\d+\.)(\s+)(.*)$/s;

const blank = (line: string) => line.trim() === "";
const indentOf = (line: string) => line.length - line.trimStart().length;
const isHeading = (line: string) => HEADING.test(line);
const isItem = (line: string) => ITEM.test(line);
const markerKind = (marker: string) => (marker === "-" ? "bullet" : "ordered");

function readBlocks(lines: string[]): Block[] {
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (blank(line)) {
      i += 1;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", level: heading[1].length as 1 | 2 | 3, content: inline(heading[2].trim()) });
      i += 1;
      continue;
    }
    const first = ITEM.exec(line);
    if (first) {
      const kind = markerKind(first[1]);
      const items: Block[][] = [];
      while (i < lines.length) {
        const m = ITEM.exec(lines[i]);
        if (!m || markerKind(m[1]) !== kind) break;
        const width = m[1].length + 1;
        const itemLines = [m[3]];
        i += 1;
        while (i < lines.length && !blank(lines[i]) && indentOf(lines[i]) > 0) {
          const cut = Math.min(indentOf(lines[i]), width);
          itemLines.push(lines[i].slice(cut));
          i += 1;
        }
        items.push(readBlocks(itemLines));
      }
      blocks.push({ kind: "list", ordered: kind === "ordered", items });
      continue;
    }
    const parts = [line.trim()];
    i += 1;
    while (i < lines.length && !blank(lines[i]) && !isHeading(lines[i]) && !isItem(lines[i])) {
      parts.push(lines[i].trim());
      i += 1;
    }
    blocks.push({ kind: "paragraph", content: inline(parts.join(" ")) });
  }
  return blocks;
}

export function parse(markdown: string): Block[] {
  return readBlocks(markdown.replace(/\r\n/g, "\n").split("\n"));
}

/** The page a link written in page `from` points to, or null for an address or a file that is no page. */
export function resolvePage(from: string, href: string): string | null {
  if (/^[A-Za-z]+:/.test(href) || !href.endsWith(".md")) return null;
  const parts = from.split("/").slice(0, -1);
  for (const part of href.slice(0, -".md".length).split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}

export function pagesOf(files: Record<string, string>): Map<string, Block[]> {
  const pages = new Map<string, Block[]>();
  for (const [path, text] of Object.entries(files)) {
    const id = path.replace(/^.*?\/docs\/guide\//, "").replace(/\.md$/, "");
    pages.set(id, parse(text));
  }
  return pages;
}

export function titleOf(id: string, blocks: Block[] | undefined): string {
  const heading = blocks?.find((b) => b.kind === "heading");
  return heading && heading.kind === "heading" ? heading.content.map((p) => p.text).join("") : id;
}

export function tocOf(pages: Map<string, Block[]>): string[] {
  const toc = ["index"];
  const walk = (blocks: Block[]) => {
    for (const b of blocks) {
      if (b.kind === "list") b.items.forEach(walk);
      else if (b.kind === "paragraph") {
        for (const piece of b.content) {
          if (piece.kind !== "link") continue;
          const target = resolvePage("index", piece.href);
          if (target !== null && pages.has(target)) toc.push(target);
        }
      }
    }
  };
  walk(pages.get("index") ?? []);
  return toc;
}

export const FILES: Record<string, string> = import.meta.glob("/docs/guide/**/*.md", {
  query: "?raw",
  import: "default",
  eager: true,
});
export const PAGES: Map<string, Block[]> = pagesOf(FILES);
export const TOC: string[] = tocOf(PAGES);
const TITLES = new Map([...PAGES].map(([id, blocks]) => [id, titleOf(id, blocks)]));

export function title(page: string): string {
  return TITLES.get(page) ?? page;
}

/** The help route of a module's page, or null when the guide has none. */
export function moduleHelp(id: string): string | null {
  return PAGES.has(`modules/${id}`) ? `/aide/modules/${id}` : null;
}
