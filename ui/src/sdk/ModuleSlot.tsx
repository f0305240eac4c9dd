// One open module page: loads the module's entry from the module scheme, mounts it into an element of
// the page, keeps it alive while hidden and tears it down when the page closes, the module stops being
// openable or another version or entry takes its place.
import { type CSSProperties, type ReactNode, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Link, useNavigate } from "react-router";
import { useT } from "../i18n";
import { canOpen, MODULE_ORIGIN, type ModuleView, moduleColor, text } from "../core/catalog";
import { moduleHelp } from "../core/guide";
import { type AppError, toAppError } from "../core/appError";
import { tMessage } from "../core/messages";
import { useModules } from "../stores/modules";
import { Page } from "../components/Page";
import { Panel } from "../components/Panel";
import { EmptyState } from "../components/EmptyState";
import { AlertTriangle, Grid, Info } from "../components/icons";
import { errorText, ModuleBoundary } from "./ModuleBoundary";
import { importEntry } from "./importEntry";
import { appNavigate } from "./navigate";
import { type CreateRoot, createSdk, type ModuleEntry } from "./sdk";
import "./host.css";

/** The entry file's address; the version in it makes each version a new address for the webview. */
export function entryUrl(m: Pick<ModuleView, "id" | "entry" | "version">): string {
  return `${MODULE_ORIGIN}/${m.id}/${m.entry}?v=${encodeURIComponent(m.version ?? "")}`;
}

/** A failed load as the panel shows it: an AppError when the value has a text code, else its text. */
export function loadError(e: unknown): AppError {
  if (typeof e === "object" && e !== null && typeof (e as { code?: unknown }).code === "string") return toAppError(e);
  return { code: "modules.loadFailed", params: { detail: errorText(e) } };
}

interface Drawn {
  target: Element;
  node: ReactNode;
  // A new boundary each time the module draws after its portal was dropped.
  generation: number;
}

let generations = 0;

function slotStyle(colour: string): CSSProperties {
  return {
    "--violet": colour,
    "--blue": `color-mix(in srgb, ${colour}, var(--ink) 16%)`,
    "--focus": colour,
    backgroundImage: `radial-gradient(760px 340px at 0 0, color-mix(in srgb, ${colour} var(--fam-glow), transparent), transparent)`,
  } as CSSProperties;
}

export function ModuleSlot({ id, active }: { id: string; active: boolean }) {
  const t = useT();
  const navigate = useNavigate();
  const view = useModules((s) => s.view);
  const module = view?.modules.find((m) => m.id === id);
  const ready = module !== undefined && canOpen(module) ? module : null;

  const [error, setError] = useState<AppError | null>(null);
  const [drawn, setDrawn] = useState<Drawn | null>(null);
  const element = useRef<HTMLDivElement>(null);
  // The effect below runs only when the id, version or entry changes; it reads the rest from here.
  const latest = useRef({ ready, navigate });
  latest.current = { ready, navigate };

  useEffect(() => {
    const m = latest.current.ready;
    const target = element.current;
    if (m === null || target === null) return;
    let cancelled = false;
    let unmount: (() => void) | null = null;
    setError(null);

    // One portal per slot; a root of a load that was torn down draws nothing any more.
    const createRoot: CreateRoot = (into) => ({
      render(node) {
        if (cancelled) return;
        setDrawn((d) => ({ target: into, node, generation: d?.generation ?? ++generations }));
      },
      unmount() {
        if (!cancelled) setDrawn(null);
      },
    });

    importEntry(entryUrl(m))
      .then((loaded) => {
        const entry = loaded as Partial<ModuleEntry> | undefined;
        if (cancelled) return;
        if (typeof entry?.mount !== "function") throw { code: "modules.badEntry", params: {} };
        const sdk = createSdk(m, (path) => appNavigate(latest.current.navigate, path), createRoot);
        const result: unknown = entry.mount(target, sdk);
        if (typeof result === "function") unmount = result as () => void;
        else if (result !== undefined && result !== null)
          console.warn(`[modules] ${m.id}: mount returned ${typeof result}, not an unmount function; ignored`);
      })
      .catch((e: unknown) => {
        if (!cancelled) setError(loadError(e));
      });

    return () => {
      cancelled = true;
      const release = unmount;
      unmount = null;
      if (release !== null) {
        try {
          release();
        } catch (e) {
          console.error(`[modules] ${m.id}: unmount failed:`, e);
        }
      }
      setDrawn(null);
    };
  }, [ready?.id, ready?.version, ready?.entry]);

  if (view === null) return null;
  const colour = moduleColor(module ?? { id, categories: [] });
  const title = module ? text(module.name) : t("modules.title");
  const help = moduleHelp(id);

  return (
    <div className="module-slot" data-module={id} hidden={!active} style={slotStyle(colour)}>
      {ready === null ? (
        <Page title={title}>
          <Panel>
            {module?.status === "planned" ? (
              // Nothing can be installed yet: the page says when it is due, not how to install it.
              <EmptyState
                icon={Grid}
                title={t("modules.plannedTitle")}
                hint={t("modules.plannedPageHint", { n: module.plannedPhase ?? undefined })}
              />
            ) : (
              <EmptyState icon={Grid} title={t("modules.notInstalledTitle")} hint={t("modules.notInstalledHint")} />
            )}
          </Panel>
          <Link to="/modules" className="module-slot__back">
            {t("modules.backToModules")}
          </Link>
        </Page>
      ) : (
        <Page
          title={title}
          action={
            help !== null ? (
              <Link to={help} className="module-slot__help">
                <Info size={16} />
                {t("help.moduleHelp")}
              </Link>
            ) : undefined
          }
        >
          {error !== null && (
            <Panel>
              <EmptyState icon={AlertTriangle} title={t("modules.loadFailedTitle")} hint={tMessage(error)} />
            </Panel>
          )}
          <div ref={element} />
          {drawn !== null &&
            createPortal(
              <ModuleBoundary key={drawn.generation} title={t("modules.loadFailedTitle")}>
                {drawn.node}
              </ModuleBoundary>,
              drawn.target,
            )}
        </Page>
      )}
    </div>
  );
}
