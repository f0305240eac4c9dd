// The blocks of one guide page: headings, paragraphs and lists of blocks. The first-level heading is left
// out: the screen's title shows it.
import type { ReactNode } from "react";
import type { Block } from "../../core/guide";
import { Inlines } from "./Inlines";

export function Blocks({ from, blocks, nested = false }: { from: string; blocks: Block[]; nested?: boolean }) {
  const out: ReactNode[] = blocks.map((b, i) => {
    if (b.kind === "heading") {
      if (b.level === 1) return null;
      const Tag = b.level === 2 ? "h2" : "h3";
      return (
        <Tag key={i} className={`guide-h${b.level}`}>
          <Inlines from={from} content={b.content} />
        </Tag>
      );
    }
    if (b.kind === "paragraph") {
      return (
        <p key={i} className={nested ? "guide-p guide-p--item" : "guide-p"}>
          <Inlines from={from} content={b.content} />
        </p>
      );
    }
    const Tag = b.ordered ? "ol" : "ul";
    return (
      <Tag key={i} className="guide-list">
        {b.items.map((item, j) => (
          <li key={j}>
            <Blocks from={from} blocks={item} nested />
          </li>
        ))}
      </Tag>
    );
  });
  return <>{out}</>;
}
