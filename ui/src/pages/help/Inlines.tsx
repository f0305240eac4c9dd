// A run of the guide's inline content: text, strong, code, and links, which stay in the guide when they
// name one of its pages.
import { Link } from "react-router";
import { type Inline, PAGES, resolvePage } from "../../core/guide";

export function Inlines({ from, content }: { from: string; content: Inline[] }) {
  return (
    <>
      {content.map((p, i) => {
        if (p.kind === "text") return <span key={i}>{p.text}</span>;
        if (p.kind === "strong") return <strong key={i}>{p.text}</strong>;
        if (p.kind === "code") return <code key={i}>{p.text}</code>;
        const target = resolvePage(from, p.href);
        if (target !== null && PAGES.has(target)) {
          return (
            <Link key={i} className="guide-link" to={target === "index" ? "/aide" : `/aide/${target}`}>
              {p.text}
            </Link>
          );
        }
        // No browser of its own to open it: the address stays readable and selectable.
        return <span key={i} className="selectable">{`${p.text} (${p.href})`}</span>;
      })}
    </>
  );
}
