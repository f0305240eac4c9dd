// "/studio": the open project's mixer, or an empty state from which a project is created or opened.
import * as Dialog from "@radix-ui/react-dialog";
import * as Popover from "@radix-ui/react-popover";
import { useEffect, useMemo, useState } from "react";
import { Link, useNavigate } from "react-router";
import { i18n, useT } from "../../i18n";
import { formatClock, formatDb } from "../../core/format";
import { inShell } from "../../core/ipc";
import { displayTitle, filterAndSort, useLibrary } from "../../core/library";
import { tMessage } from "../../core/messages";
import { livePosition, usePlayer } from "../../core/player";
import { type ProjectView, studioToggle, useProject } from "../../core/project";
import { Badge, Button, ErrorBanner } from "../../ui/controls";
import { Cover } from "../../ui/Cover";
import { EmptyState, Page, Panel } from "../../ui/frame";
import { Cross, Play, Pause, Plus } from "../../ui/icons";
import { NameDialog } from "../../ui/NameDialog";
import { ExportDialog } from "./ExportDialog";
import { Fader, GAIN_MAX, GAIN_MIN, TempoControl } from "./controls";
import { pickProject } from "./pickProject";
import { Timeline } from "./Timeline";
import { clampZoom, ZOOM_MAX, ZOOM_MIN } from "./timeline";
import "./studio.css";

export { pickProject, studioToggle };

export const MAX_TRACKS = 64;

/** The locale's hour and minute of a time, or nothing for none. */
export function clockTime(ms: number | null, locale = i18n.language): string {
  if (ms === null) return "";
  return new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }).format(ms);
}

export function zoomOut(zoom: number): number {
  return Math.max(ZOOM_MIN, zoom / 1.5);
}

export function zoomIn(zoom: number): number {
  return Math.min(ZOOM_MAX, zoom * 1.5);
}

export function SaveStatus({ view }: { view: ProjectView }) {
  const t = useT();
  if (view.autosaveError) {
    return (
      <p className="save-status save-status--danger">
        {t("studio.autosaveFailed", { detail: tMessage(view.autosaveError) })}
      </p>
    );
  }
  if (!view.dirty) {
    return (
      <p className="save-status">
        {view.savedAt === null ? t("studio.saved") : t("studio.savedAt", { time: clockTime(view.savedAt) })}
      </p>
    );
  }
  return (
    <p className="save-status">
      <span className="save-status__dot" aria-hidden />
      {view.autosavedAt === null
        ? t("studio.unsaved")
        : t("studio.unsavedAutosaved", { time: clockTime(view.autosavedAt) })}
    </p>
  );
}

function Versions() {
  const t = useT();
  const versions = useProject((s) => s.versions);
  const [open, setOpen] = useState(false);
  const [naming, setNaming] = useState(false);
  return (
    <>
      <Popover.Root
        open={open}
        onOpenChange={(o) => {
          setOpen(o);
          if (o) void useProject.getState().loadVersions();
        }}
      >
        <Popover.Trigger asChild>
          <Button>{t("studio.versions")}</Button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="popover anim-pop-in versions" sideOffset={6} align="end">
            <div className="versions__head">
              <h3 className="popover__title">{t("studio.versions")}</h3>
              <Button onClick={() => setNaming(true)}>{t("studio.createVersion")}</Button>
            </div>
            {versions === null ? (
              <p className="versions__note">{t("jobs.logLoading")}</p>
            ) : versions.length === 0 ? (
              <p className="versions__note">{t("studio.versionsEmpty")}</p>
            ) : (
              <ul className="versions__list">
                {versions.map((v) => (
                  <li key={v.id} className="versions__row">
                    <div>
                      <p className="versions__label">
                        {v.label ?? t(v.auto ? "studio.versionAuto" : "studio.versionManual")}
                      </p>
                      <p className="versions__meta">
                        {new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium", timeStyle: "short" }).format(v.savedAt)}
                        , {t("studio.trackCount", { count: v.trackCount })}
                      </p>
                    </div>
                    <Button
                      onClick={() => {
                        setOpen(false);
                        void useProject.getState().restoreVersion(v.id);
                      }}
                    >
                      {t("studio.restore")}
                    </Button>
                  </li>
                ))}
              </ul>
            )}
            <p className="popover__hint">{t("studio.versionsHint")}</p>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <NameDialog
        open={naming}
        onOpenChange={setNaming}
        title={t("studio.createVersion")}
        description={t("studio.createVersionHint")}
        label={t("studio.versionLabel")}
        submitText={t("studio.createVersion")}
        cancelText={t("common.cancel")}
        allowEmpty
        onSubmit={(label) => useProject.getState().createVersion(label.trim())}
      />
    </>
  );
}

export function AddTracksDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useT();
  const files = useLibrary((s) => s.files);
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState<number[]>([]);
  useEffect(() => {
    if (open) setChosen([]);
  }, [open]);
  const present = useMemo(() => files.filter((f) => !f.missing), [files]);
  const shown = useMemo(() => filterAndSort(present, query, "added", i18n.language), [present, query]);
  const toggle = (id: number) => setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id]));
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog dialog--wide anim-pop-in">
          <Dialog.Title className="dialog__title">{t("studio.addTracks")}</Dialog.Title>
          <Dialog.Description className="dialog__description">{t("studio.addTracksHint")}</Dialog.Description>
          {present.length === 0 ? (
            <p>
              {t("studio.libraryEmpty")}{" "}
              <Link to="/bibliotheque" onClick={() => onOpenChange(false)}>
                {t("home.openLibrary")}
              </Link>
            </p>
          ) : (
            <>
              <input
                autoFocus
                type="search"
                className="field__input"
                aria-label={t("library.search")}
                placeholder={t("library.search")}
                value={query}
                onChange={(e) => setQuery(e.target.value)}
              />
              {shown.length === 0 ? (
                <p>{t("library.noResult", { query: query.trim() })}</p>
              ) : (
                <ul className="add-tracks__list">
                  {shown.map((f) => (
                    <li key={f.id}>
                      <button
                        type="button"
                        role="checkbox"
                        aria-checked={chosen.includes(f.id)}
                        className={chosen.includes(f.id) ? "add-tracks__row add-tracks__row--on" : "add-tracks__row"}
                        onClick={() => toggle(f.id)}
                      >
                        <Cover path={f.cover} size={32} />
                        <span className="add-tracks__title">{displayTitle(f)}</span>
                        <span className="add-tracks__artist">{f.artist ?? f.format}</span>
                        <span className="add-tracks__time">{formatClock(f.durationMs / 1000)}</span>
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </>
          )}
          <div className="dialog__buttons">
            <Dialog.Close asChild>
              <Button>{t("common.cancel")}</Button>
            </Dialog.Close>
            <Button
              variant="primary"
              disabled={chosen.length === 0}
              onClick={() => {
                void useProject.getState().addTracks(chosen);
                onOpenChange(false);
              }}
            >
              {t("studio.addCount", { count: chosen.length })}
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function usePosition(view: ProjectView): number {
  const state = usePlayer((s) => s.state);
  const receivedAt = usePlayer((s) => s.receivedAt);
  const onProject = state.project === view.path;
  const [, tick] = useState(0);
  useEffect(() => {
    if (!(onProject && state.playing)) return;
    const id = setInterval(() => tick((n) => n + 1), 250);
    return () => clearInterval(id);
  }, [onProject, state.playing]);
  if (!onProject) return view.document.playhead;
  return state.playing ? livePosition(state, receivedAt) : state.position;
}

export function StudioTransport({ view }: { view: ProjectView }) {
  const t = useT();
  const state = usePlayer((s) => s.state);
  const position = usePosition(view);
  const playing = state.project === view.path && state.playing;
  const playable = view.document.tracks.some((tr) => !view.missing.includes(tr.id));
  const label = playing ? t("transport.pause") : t("studio.playProject");
  return (
    <div className="studio-transport">
      <Button
        disabled={!playable}
        aria-label={t("studio.toStart")}
        title={t("studio.toStart")}
        onClick={async () => {
          if (await useProject.getState().ensureEngine(false)) usePlayer.getState().seek(0);
        }}
      >
        |◀
      </Button>
      <Button
        variant="primary"
        disabled={!playable}
        aria-label={label}
        title={`${label} (${t("transport.spaceKey")})`}
        onClick={() => studioToggle()}
      >
        {playing ? <Pause size={18} /> : <Play size={18} />}
      </Button>
      <span className="studio-transport__clock">{formatClock(position)}</span>
    </div>
  );
}

export function StudioMixer({ view }: { view: ProjectView }) {
  const t = useT();
  const navigate = useNavigate();
  const error = useProject((s) => s.error);
  const player = usePlayer((s) => s.state);
  const [zoom, setZoom] = useState(20);
  const [adding, setAdding] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [exporting, setExporting] = useState(false);
  const store = useProject.getState();
  const doc = view.document;
  const loop = player.project === view.path ? player.looped : doc.looped;
  return (
    <div className="studio">
      <header className="studio__header">
        <div className="studio__title">
          <button type="button" className="studio__name" title={t("projects.rename")} onClick={() => setRenaming(true)}>
            {doc.name}
          </button>
          <SaveStatus view={view} />
        </div>
        <div className="studio__actions">
          <Button disabled={!view.canUndo} title={`${t("studio.undo")} (Ctrl+Z)`} onClick={() => void store.undo()}>
            {t("studio.undo")}
          </Button>
          <Button disabled={!view.canRedo} title={`${t("studio.redo")} (Ctrl+Y)`} onClick={() => void store.redo()}>
            {t("studio.redo")}
          </Button>
          <Button disabled={doc.tracks.length === 0} onClick={() => setExporting(true)}>
            {t("export.open")}
          </Button>
          <Versions />
          <Button variant="primary" disabled={!view.dirty} title={`${t("project.save")} (Ctrl+S)`} onClick={() => void store.save()}>
            {t("project.save")}
          </Button>
          <Button
            onClick={async () => {
              if (await useProject.getState().close()) navigate("/projets");
            }}
          >
            {t("studio.close")}
          </Button>
        </div>
      </header>
      {view.recoverable !== null && (
        <div role="alert" className="warning-banner">
          <p>{t("studio.recoverable", { time: clockTime(view.recoverable) })}</p>
          <Button onClick={() => void store.recover(true)}>{t("studio.recover")}</Button>
          <Button onClick={() => void store.recover(false)}>{t("studio.discardRecovery")}</Button>
        </div>
      )}
      {error && <ErrorBanner message={tMessage(error)} onClose={store.clearError} closeText={t("common.close")} />}
      <div className="studio__toolbar">
        <StudioTransport view={view} />
        <Button disabled={doc.tracks.length >= MAX_TRACKS} onClick={() => setAdding(true)}>
          <Plus size={18} /> {t("studio.addTracks")}
        </Button>
        <span className="studio__master">
          <span>{t("studio.master")}</span>
          <Fader
            label={t("studio.master")}
            value={doc.masterDb}
            min={GAIN_MIN}
            max={GAIN_MAX}
            step={0.5}
            neutral={0}
            text={formatDb(doc.masterDb, i18n.language)}
            onChange={(v, g) => store.apply((d) => void (d.masterDb = v), g)}
          />
        </span>
        <TempoControl view={view} />
        {loop && (
          <Badge tone="signal">
            {t("studio.loopRange", { from: formatClock(loop[0]), to: formatClock(loop[1]) })}
            <button
              type="button"
              className="badge__button"
              aria-label={t("transport.loopClear")}
              onClick={async () => {
                if (await useProject.getState().ensureEngine(false)) usePlayer.getState().setLoop(null);
              }}
            >
              <Cross size={14} />
            </button>
          </Badge>
        )}
        <span className="studio__zoom" role="group" aria-label={t("studio.zoom")}>
          <Button aria-label={t("studio.zoomOut")} onClick={() => setZoom((z) => zoomOut(z))}>
            −
          </Button>
          <span>{t("studio.zoomValue", { value: Math.round(zoom) })}</span>
          <Button aria-label={t("studio.zoomIn")} onClick={() => setZoom((z) => zoomIn(z))}>
            +
          </Button>
        </span>
      </div>
      {doc.tracks.length === 0 ? (
        <Panel>
          <EmptyState title={t("studio.noTracks")} hint={t("studio.noTracksHint")} />
          <div className="studio__center">
            <Button variant="primary" onClick={() => setAdding(true)}>
              <Plus size={18} /> {t("studio.addTracks")}
            </Button>
          </div>
        </Panel>
      ) : (
        <Timeline view={view} zoom={zoom} setZoom={(z) => setZoom(clampZoom(z))} />
      )}
      <AddTracksDialog open={adding} onOpenChange={setAdding} />
      <ExportDialog open={exporting} onOpenChange={setExporting} view={view} />
      <NameDialog
        open={renaming}
        onOpenChange={setRenaming}
        title={t("projects.rename")}
        label={t("projects.name")}
        initial={doc.name}
        submitText={t("common.rename")}
        cancelText={t("common.cancel")}
        onSubmit={(name) => store.rename(view.path, name)}
      />
    </div>
  );
}

export function Studio() {
  const t = useT();
  const navigate = useNavigate();
  const current = useProject((s) => s.current);
  const error = useProject((s) => s.error);
  const list = useProject((s) => s.list);
  const [creating, setCreating] = useState(false);
  if (current) return <StudioMixer view={current} />;
  const recent = list.filter((p) => p.error === null).slice(0, 5);
  return (
    <Page title={t("studio.title")} intro={t("studio.intro")}>
      {error && (
        <ErrorBanner message={tMessage(error)} onClose={useProject.getState().clearError} closeText={t("common.close")} />
      )}
      <Panel>
        <EmptyState title={t("studio.empty")} hint={inShell ? t("studio.emptyHint") : t("settings.desktopOnly")} />
        <div className="studio__center">
          <Button variant="primary" disabled={!inShell} onClick={() => setCreating(true)}>
            {t("projects.new")}
          </Button>
          <Button disabled={!inShell} onClick={() => void pickProject()}>
            {t("projects.openFolder")}
          </Button>
        </div>
      </Panel>
      {recent.length > 0 && (
        <section className="section">
          <h2 className="section__title">{t("home.recentProjects")}</h2>
          <ul className="studio__recent">
            {recent.map((p) => (
              <li key={p.path}>
                <button type="button" className="studio__recent-item" onClick={() => void useProject.getState().open(p.path)}>
                  <span className="studio__recent-name">{p.name}</span>
                  <span>{t("studio.trackCount", { count: p.trackCount })}</span>
                  <span>{new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium" }).format(p.openedAt ?? p.createdAt)}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      <NameDialog
        open={creating}
        onOpenChange={setCreating}
        title={t("projects.new")}
        description={t("projects.newHint")}
        label={t("projects.name")}
        initial={t("projects.defaultName")}
        submitText={t("projects.create")}
        cancelText={t("common.cancel")}
        onSubmit={async (name) => {
          if (await useProject.getState().create(name)) navigate("/studio");
        }}
      />
    </Page>
  );
}
