// The user guide's screen: one page of the guide beside its table of contents.
import { useLayoutEffect } from "react";
import { Link, useParams } from "react-router";
import { useT } from "../../i18n";
import { PAGES, title, TOC } from "../../core/guide";
import { useModules } from "../../stores/modules";
import { Page } from "../../components/Page";
import { Blocks } from "./Blocks";
import "./help.css";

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
              {t("help.notFoundHint")}{" "}
              <Link className="guide-link" to="/aide">
                {t("help.home")}
              </Link>
            </p>
          )}
        </article>
      </div>
    </Page>
  );
}
