// The licences of the components, loaded from their own chunk when the page opens.
import { useEffect, useMemo, useState } from "react";
import { Link } from "react-router";
import { useT } from "../../i18n";
import { toAppError } from "../../core/appError";
import { tMessage } from "../../core/messages";
import { type Ecosystem, loadNotices, type Notices } from "../../core/notices";
import { Page } from "../../components/Page";
import { Panel } from "../../components/Panel";
import { ChevronLeft, Search } from "../../components/icons";
import { Entry, keyOf } from "./Entry";
import { filterNotices } from "./filter";
import "./notices.css";

export const ECOSYSTEMS: readonly ("all" | Ecosystem)[] = ["all", "backend", "native", "model", "interface"];

export function NoticesPage() {
  const t = useT();
  const [data, setData] = useState<Notices | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [ecosystem, setEcosystem] = useState<"all" | Ecosystem>("all");

  useEffect(() => {
    let live = true;
    loadNotices()
      .then((d) => live && setData(d))
      // A chunk that cannot be fetched says so rather than loading for ever.
      .catch((e: unknown) => live && setFailure(tMessage(toAppError(e))));
    return () => {
      live = false;
    };
  }, []);

  const shown = useMemo(() => (data ? filterNotices(data.packages, query, ecosystem) : []), [data, query, ecosystem]);
  const counts = useMemo(() => {
    const c: Record<string, number> = { all: data?.packages.length ?? 0 };
    for (const p of data?.packages ?? []) c[p.ecosystem] = (c[p.ecosystem] ?? 0) + 1;
    return c;
  }, [data]);

  return (
    <Page title={t("notices.title")} intro={t("notices.intro")}>
      <div className="notices">
        <Link to="/parametres" className="notices__back">
          <ChevronLeft size={16} />
          {t("notices.back")}
        </Link>
        {!data ? (
          <p className={failure ? "notices__failure" : undefined} role={failure ? "alert" : undefined}>
            {failure ?? t("notices.loading")}
          </p>
        ) : (
          <>
            <div className="notices__bar">
              <label className="notices__search">
                <Search size={16} />
                <input
                  type="search"
                  placeholder={t("notices.search")}
                  aria-label={t("notices.search")}
                  value={query}
                  onChange={(e) => setQuery(e.target.value)}
                />
              </label>
              <div className="notices__kinds" role="group" aria-label={t("notices.kind")}>
                {ECOSYSTEMS.map((e) => (
                  <button
                    key={e}
                    type="button"
                    role="radio"
                    aria-checked={ecosystem === e}
                    className={ecosystem === e ? "notices__kind notices__kind--on" : "notices__kind"}
                    onClick={() => setEcosystem(e)}
                  >
                    {t(`notices.ecosystem.${e}`)} {counts[e] ?? 0}
                  </button>
                ))}
              </div>
            </div>
            <Panel className="notices__list">
              {shown.length === 0 ? (
                <p className="notices__empty">{t("notices.noResult", { query })}</p>
              ) : (
                shown.map((p) => <Entry key={keyOf(p)} pkg={p} texts={data.texts} />)
              )}
            </Panel>
            <section className="notices__extra">
              <h2 className="section__title">{t("notices.onDemand")}</h2>
              <p className="notices__extra-text">{data.extra.split("\n").slice(2).join("\n")}</p>
            </section>
          </>
        )}
      </div>
    </Page>
  );
}
