// The open project's studio: header, toolbar, timeline and the dialogs it opens. The studio page shows it,
// and modules get it through the SDK.
import { useId, useState } from "react";
import { useNavigate } from "react-router";
import { i18n, useT } from "../../i18n";
import { formatClock, formatDb } from "../../core/format";
import { tMessage } from "../../core/messages";
import { usePlayer } from "../../stores/player";
import { type ProjectView, useProject, useTwinFolders } from "../../stores/project";
import { Badge } from "../Badge";
import { Button } from "../Button";
import { ErrorBanner } from "../ErrorBanner";
import { Panel } from "../Panel";
import { EmptyState } from "../EmptyState";
import { keepFocus } from "../focusHandOver";
import { Cross, Folder, Plus } from "../icons";
import { NameDialog } from "../NameDialog";
import { AddTracksDialog } from "./AddTracksDialog";
import { ExportDialog } from "./ExportDialog";
import { ExportNotice } from "./ExportNotice";
import { Fader } from "./Fader";
import { TempoControl } from "./TempoControl";
import { GAIN_MAX, GAIN_MIN } from "./values";
import { RecoveryBanner } from "./RecoveryBanner";
import { SaveStatus } from "./SaveStatus";
import { StudioTransport } from "./StudioTransport";
import { Timeline } from "./Timeline";
import { clampZoom, ZOOM_MAX, ZOOM_MIN } from "./timeline";
import { Versions } from "./Versions";
import "./studio.css";

export const MAX_TRACKS = 64;

export function zoomOut(zoom: number): number {
  return Math.max(ZOOM_MIN, zoom / 1.5);
}

export function zoomIn(zoom: number): number {
  return Math.min(ZOOM_MAX, zoom * 1.5);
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
  // Which of several projects of one name is open: its folder, as the project cards say it.
  const folder = useTwinFolders().get(view.path);
  const folderId = useId();
  const store = useProject.getState();
  const doc = view.document;
  const loop = player.project === view.path ? player.looped : doc.looped;
  return (
    <div className="studio">
      <header className="studio__header">
        <div className="studio__title">
          <button
            type="button"
            className="studio__name"
            // Where the focus lands when the control that held it went with an action (focusHandOver).
            data-focus-landing=""
            title={
              folder === undefined
                ? `${doc.name}\n${t("projects.rename")}`
                : `${doc.name}\n${view.path}\n${t("projects.rename")}`
            }
            aria-describedby={folder === undefined ? undefined : folderId}
            onClick={() => setRenaming(true)}
          >
            {doc.name}
          </button>
          {folder !== undefined && (
            <p id={folderId} className="studio__folder selectable" title={view.path}>
              <Folder size={14} />
              {folder}
            </p>
          )}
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
          <Button
            variant="primary"
            disabled={!view.dirty}
            title={`${t("project.save")} (Ctrl+S)`}
            onClick={() => void store.save()}
          >
            {t("project.save")}
          </Button>
          <Button
            onClick={async () => {
              keepFocus();
              if (await useProject.getState().close()) navigate("/projets");
            }}
          >
            {t("studio.close")}
          </Button>
        </div>
      </header>
      <RecoveryBanner view={view} />
      {error && <ErrorBanner message={tMessage(error)} onClose={store.clearError} closeText={t("common.close")} />}
      <ExportNotice />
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
      {doc.tracks.length === 0 && view.recoverable !== null ? (
        // The saved project is empty, the autosave may not be: nothing is claimed before the choice.
        <Panel>
          <EmptyState title={t("studio.recoverFirst")} />
        </Panel>
      ) : doc.tracks.length === 0 ? (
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
