// A track's header beside its lane: name, gain, pan, mute and solo, and the track's menu.
import { useState } from "react";
import { i18n, useT } from "../../i18n";
import { formatDb, formatPan } from "../../core/format";
import { type Track, useProject } from "../../stores/project";
import { Badge } from "../Badge";
import { Button } from "../Button";
import { Dots } from "../icons";
import { Menu } from "../Menu";
import { NameDialog } from "../NameDialog";
import { Fader } from "./Fader";
import { LANE_H } from "./timeline";
import { GAIN_MAX, GAIN_MIN, trackTone } from "./values";

function editTrack(id: string, edit: (t: Track) => void, gesture?: string) {
  useProject.getState().apply((doc) => {
    const track = doc.tracks.find((t) => t.id === id);
    if (track) edit(track);
  }, gesture);
}

export function TrackHeader({
  track,
  index,
  count,
  missing,
}: {
  track: Track;
  index: number;
  count: number;
  missing: boolean;
}) {
  const t = useT();
  const [renaming, setRenaming] = useState(false);
  const name = track.name;
  const move = (to: number) =>
    useProject.getState().apply((doc) => {
      const [taken] = doc.tracks.splice(index, 1);
      doc.tracks.splice(to, 0, taken);
    });
  return (
    <div className="track-header" style={{ height: LANE_H, ["--tone" as string]: trackTone(index) }}>
      <span className="track-header__strip" aria-hidden />
      <div className="track-header__top">
        <span className="track-header__name" title={track.source.path}>
          {name}
        </span>
        <button
          type="button"
          className={track.mute ? "toggle toggle--mute toggle--on" : "toggle toggle--mute"}
          aria-pressed={track.mute}
          aria-label={t(track.mute ? "studio.unmuteTrack" : "studio.muteTrack", { name })}
          onClick={() => editTrack(track.id, (x) => void (x.mute = !x.mute))}
        >
          M
        </button>
        <button
          type="button"
          className={track.solo ? "toggle toggle--solo toggle--on" : "toggle toggle--solo"}
          aria-pressed={track.solo}
          aria-label={t(track.solo ? "studio.unsoloTrack" : "studio.soloTrack", { name })}
          onClick={() => editTrack(track.id, (x) => void (x.solo = !x.solo))}
        >
          S
        </button>
        <Menu
          items={[
            { label: t("studio.renameTrack"), onSelect: () => setRenaming(true) },
            { label: t("studio.moveUp"), onSelect: () => move(index - 1), disabled: index === 0 },
            { label: t("studio.moveDown"), onSelect: () => move(index + 1), disabled: index >= count - 1 },
            { label: t("studio.relink"), onSelect: () => void useProject.getState().relink(track.id) },
            "separator",
            {
              label: t("studio.removeTrack"),
              danger: true,
              onSelect: () => useProject.getState().apply((doc) => void doc.tracks.splice(index, 1)),
            },
          ]}
          trigger={
            <button type="button" className="icon-button" aria-label={t("studio.trackActions", { name })}>
              <Dots size={18} />
            </button>
          }
        />
      </div>
      {missing ? (
        <div className="track-header__missing">
          <Badge tone="danger">{t("library.missing")}</Badge>
          <Button onClick={() => void useProject.getState().relink(track.id)}>{t("studio.relinkShort")}</Button>
        </div>
      ) : (
        <div className="track-header__faders">
          <Fader
            label={t("studio.volumeOf", { name })}
            value={track.gainDb}
            min={GAIN_MIN}
            max={GAIN_MAX}
            step={0.5}
            neutral={0}
            text={formatDb(track.gainDb, i18n.language)}
            onChange={(v, g) => editTrack(track.id, (x) => void (x.gainDb = v), g)}
          />
          <Fader
            label={t("studio.panOf", { name })}
            value={Math.round(track.pan * 100)}
            min={-100}
            max={100}
            step={1}
            neutral={0}
            text={formatPan(track.pan, t("studio.panCenter"), t("studio.panLeft"), t("studio.panRight"))}
            onChange={(v, g) => editTrack(track.id, (x) => void (x.pan = v / 100), g)}
          />
        </div>
      )}
      <NameDialog
        open={renaming}
        onOpenChange={setRenaming}
        title={t("studio.renameTrack")}
        label={t("studio.trackName")}
        initial={name}
        submitText={t("common.rename")}
        cancelText={t("common.cancel")}
        onSubmit={(value) => editTrack(track.id, (x) => void (x.name = value))}
      />
    </div>
  );
}
