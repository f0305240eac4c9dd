// The user guide's screen: one page of the guide beside its table of contents.
import { type ReactNode, useLayoutEffect } from "react";
import { Link, useParams } from "react-router";
import { useT } from "../../i18n";
import { type Block, type Inline, PAGES, resolvePage, title, TOC } from "../../core/guide";
import { useModules } from "../../core/modules";
import { Page } from "../../ui/frame";
import "./help.css";

function Pieces({ from, pieces }: { from: string; pieces: Inline[] }) {
  return (
    <>
      {pieces.map((p, i) => {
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

function Blocks({ from, blocks, nested = false }: { from: string; blocks: Block[]; nested?: boolean }) {
  const out: ReactNode[] = blocks.map((b, i) => {
    if (b.kind === "heading") {
      if (b.level === 1) return null;
      const Tag = b.level === 2 ? "h2" : "h3";
      return (
        <Tag key={i} className={`guide-h${b.level}`}>
          <Pieces from={from} pieces={b.content} />
        </Tag>
      );
    }
    if (b.kind === "paragraph") {
      return (
        <p key={i} className={nested ? "guide-p guide-p--item" : "guide-p"}>
          <Pieces from={from} pieces={b.content} />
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

export function HelpPage() {
  const t = useT();
  const rest = useParams()["*"] ?? "";
  const page = rest === "" ? "index" : rest;
  const blocks = PAGES.get(page);
  const modules = useModules((s) => s.view?.modules);

  useLayoutEffect(() => {
    const main = document.querySelector(".layout__main");
    if (main) main.scrollTop = 0;
  }, [page]);

  const moduleId = page.startsWith("modules/") ? page.slice("modules/".length) : null;
  const installed = moduleId !== null && modules?.some((m) => m.id === moduleId && m.version !== null);
  const entry = (id: string) => (
    <li key={`${id}`}>
      <Link
        to={id === "index" ? "/aide" : `/aide/${id}`}
        className={id === page ? "help-nav__entry help-nav__entry--current" : "help-nav__entry"}
        aria-current={id === page ? "page" : undefined}
      >
        {id === "index" ? t("help.home") : title(id)}
      </Link>
    </li>
  );

  return (
    <Page title={blocks ? title(page) : t("help.notFound")} intro={page === "index" ? t("help.intro") : undefined}>
      <div className="help">
        <nav className="help-nav" aria-label={t("help.toc")}>
          <h2 className="help-nav__group">{t("help.guide")}</h2>
          <ul>{TOC.filter((id) => !id.startsWith("modules/")).map(entry)}</ul>
          <h2 className="help-nav__group">{t("help.modules")}</h2>
          <ul>{TOC.filter((id) => id.startsWith("modules/")).map(entry)}</ul>
        </nav>
        <article className="help-text">
          {blocks ? (
            <>
              {installed && (
                <Link className="button button--primary help-open" to={`/m/${moduleId}`}>
                  {t("help.openModule", { name: title(page) })}
                </Link>
              )}
              <Blocks from={page} blocks={blocks} />
            </>
          ) : (
            <p className="guide-p">
              {t("help.notFoundHint")} <Link className="guide-link" to="/aide">{t("help.home")}</Link>
            </p>
          )}
        </article>
      </div>
    </Page>
  );
}
