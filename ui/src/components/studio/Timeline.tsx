// The studio's multitrack view: ruler, one lane per track, playhead and loop, drawn on canvases that
// cover only the viewport. The lanes are drawn again only when what they show changes; the ruler and the
// playhead follow playback at every display frame.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useT } from "../../i18n";
import { formatClock } from "../../core/format";
import { usePlayer, livePosition } from "../../stores/player";
import { engineOnProject, peakKey, type ProjectView, useProject } from "../../stores/project";
import { TrackHeader } from "./TrackHeader";
import {
  clampZoom,
  firstFit,
  followScroll,
  HEADER_W,
  LANE_H,
  projectDuration,
  RULER_H,
  rulerRelease,
  ZOOM_MAX,
} from "./timeline";
import { drawLanes, drawPlayhead, drawRuler, orderedLoop, type TimelineColours } from "./timelinePaint";

export { HEADER_W, RULER_H, ZOOM_MAX };

const TONES = ["--violet", "--c-sky", "--c-rose", "--c-lilac", "--c-mint", "--c-sun"];

type Drag = { kind: "seek"; at: number } | { kind: "loop"; from: number; to: number } | null;

function fit(canvas: HTMLCanvasElement, width: number, height: number): CanvasRenderingContext2D | null {
  const scale = window.devicePixelRatio || 1;
  const w = Math.round(width * scale);
  const h = Math.round(height * scale);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.clearRect(0, 0, width, height);
  return ctx;
}

function token(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || "#888";
}

/** The theme's colours as they stand: read at each painting, so a theme change shows at the next one. */
function colours(): TimelineColours {
  return {
    rule: token("--rule"),
    danger: token("--danger"),
    raised: token("--raised"),
    ink: token("--ink"),
    inkMuted: token("--ink-muted"),
    inkFaint: token("--ink-faint"),
    violet: token("--violet"),
    blue: token("--blue"),
    tones: TONES.map(token),
  };
}

/** Engine state when it holds this project, else the document's. */
function transportOf(view: ProjectView) {
  const player = usePlayer.getState();
  const onProject = engineOnProject();
  const head = onProject ? livePosition(player.state, player.receivedAt) : view.document.playhead;
  const loop = onProject ? player.state.looped : view.document.looped;
  return { onProject, playing: onProject && player.state.playing, head, loop };
}

async function seek(seconds: number) {
  if (await useProject.getState().ensureEngine(false)) usePlayer.getState().seek(seconds);
}

async function setLoop(loop: [number, number] | null) {
  if (await useProject.getState().ensureEngine(false)) usePlayer.getState().setLoop(loop);
}

export function Timeline({ view, zoom, setZoom }: { view: ProjectView; zoom: number; setZoom: (z: number) => void }) {
  const t = useT();
  const peaks = useProject((s) => s.peaks);
  // Narrow selections: a state arrives 30 times a second, and each carries a new loop array.
  const engineProject = usePlayer((s) => s.state.project);
  const enginePlaying = usePlayer((s) => s.state.playing);
  const pausedAt = usePlayer((s) => (s.state.playing ? null : s.state.position));
  const engineFrom = usePlayer((s) => s.state.looped?.[0] ?? null);
  const engineTo = usePlayer((s) => s.state.looped?.[1] ?? null);
  const scroller = useRef<HTMLDivElement>(null);
  const lanes = useRef<HTMLCanvasElement>(null);
  const overlay = useRef<HTMLCanvasElement>(null);
  const ruler = useRef<HTMLCanvasElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const fitted = useRef<string | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [scroll, setScroll] = useState({ left: 0, top: 0 });
  const [drag, setDrag] = useState<Drag>(null);
  const dragRef = useRef<Drag>(null);
  dragRef.current = drag;
  const tracks = view.document.tracks;
  const duration = projectDuration(view);
  const onProject = engineProject === view.path;
  const playing = onProject && enginePlaying;
  const docLoop = view.document.looped;
  // Held by value, so the lanes are redrawn only when the loop itself changes.
  const currentLoop = useMemo<[number, number] | null>(
    () => (onProject ? (engineFrom === null || engineTo === null ? null : [engineFrom, engineTo]) : docLoop),
    [onProject, engineFrom, engineTo, docLoop],
  );

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // The whole project is visible when it is first shown; later zooms are the user's.
  useEffect(() => {
    if (size.width > 0 && fitted.current !== view.path) {
      fitted.current = view.path;
      setZoom(firstFit(size.width, duration));
    }
  }, [size.width, view.path, duration, setZoom]);

  // Lanes: only on what they show, never per frame.
  useEffect(() => {
    const canvas = lanes.current;
    if (!canvas || size.width === 0) return;
    const ctx = fit(canvas, size.width, size.height);
    if (!ctx) return;
    const loop = drag?.kind === "loop" ? orderedLoop(drag.from, drag.to) : currentLoop;
    drawLanes(ctx, {
      width: size.width,
      height: size.height,
      scrollLeft: scroll.left,
      scrollTop: scroll.top,
      zoom,
      tracks,
      missing: view.missing,
      peaksOf: (track) => peaks.get(peakKey(track.id, track.source.sha256)),
      loop,
      missingText: t("studio.sourceMissingLane"),
      colours: colours(),
    });
    // The language changes the missing-lane text: t is a dependency.
  }, [size, scroll, zoom, tracks, peaks, currentLoop, drag, view.missing, t]);

  const drawHead = useCallback(() => {
    const r = ruler.current;
    const o = overlay.current;
    if (!r || !o || size.width === 0) return;
    const current = useProject.getState().current ?? view;
    const live = transportOf(current);
    const d = dragRef.current;
    const head = d?.kind === "seek" ? d.at : live.head;
    const palette = colours();
    const ctx = fit(r, size.width, RULER_H);
    if (ctx) {
      const loop = d?.kind === "loop" ? orderedLoop(d.from, d.to) : live.loop;
      drawRuler(ctx, { width: size.width, scrollLeft: scroll.left, zoom, head, loop, colours: palette });
    }
    const octx = fit(o, size.width, size.height);
    if (octx) {
      drawPlayhead(octx, {
        height: size.height,
        scrollLeft: scroll.left,
        scrollTop: scroll.top,
        zoom,
        head,
        trackCount: current.document.tracks.length,
        colour: palette.ink,
      });
    }
    if (live.playing && !d && scroller.current) {
      const next = followScroll(head, zoom, scroll.left, size.width);
      if (next !== null) scroller.current.scrollLeft = next;
    }
  }, [size, scroll, zoom, view]);

  // Ruler and playhead: once per change, and at every frame while this project plays.
  useEffect(() => {
    drawHead();
    if (!playing) return;
    let frame = requestAnimationFrame(function tick() {
      drawHead();
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [drawHead, playing, pausedAt, currentLoop, drag, tracks.length]);

  // Ctrl + wheel zooms around the pointer; the listener is not passive so the page itself does not zoom.
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      const area = scroller.current;
      if (!area) return;
      const px = e.clientX - area.getBoundingClientRect().left;
      const current = zoomRef.current;
      const at = (area.scrollLeft + px) / current;
      const next = clampZoom(e.deltaY < 0 ? current * 1.2 : current / 1.2);
      setZoom(next);
      requestAnimationFrame(() => {
        area.scrollLeft = at * next - px;
      });
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [setZoom]);

  const timeAt = (clientX: number) => {
    const area = scroller.current;
    if (!area) return 0;
    const at = (clientX - area.getBoundingClientRect().left + area.scrollLeft) / zoom;
    return Math.min(duration, Math.max(0, at));
  };

  const head = transportOf(view).head;
  const contentWidth = Math.ceil(duration * zoom) + 160;
  const contentHeight = Math.max(1, tracks.length * LANE_H);

  return (
    <div className="timeline" ref={root}>
      <div className="timeline__ruler-row" style={{ height: RULER_H }}>
        <div className="timeline__corner" style={{ width: HEADER_W }}>
          {t("studio.trackCount", { count: tracks.length })}
        </div>
        <canvas
          ref={ruler}
          className="timeline__ruler"
          title={t("studio.rulerHint")}
          style={{ height: RULER_H }}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            e.currentTarget.setPointerCapture(e.pointerId);
            const at = timeAt(e.clientX);
            setDrag({ kind: "loop", from: at, to: at });
          }}
          onPointerMove={(e) => {
            const d = dragRef.current;
            if (d?.kind === "loop") setDrag({ ...d, to: timeAt(e.clientX) });
          }}
          onPointerUp={(e) => {
            const d = dragRef.current;
            if (d?.kind !== "loop") return;
            setDrag(null);
            const result = rulerRelease(d.from, timeAt(e.clientX), zoom);
            if ("seek" in result) void seek(result.seek);
            else void setLoop(result.loop);
          }}
          onPointerCancel={() => setDrag(null)}
        />
      </div>
      <div className="timeline__body">
        <div className="timeline__headers" style={{ width: HEADER_W }}>
          <div style={{ transform: `translateY(${-scroll.top}px)` }}>
            {tracks.map((track, i) => (
              <TrackHeader
                key={track.id}
                track={track}
                index={i}
                count={tracks.length}
                missing={view.missing.includes(track.id)}
              />
            ))}
          </div>
        </div>
        <div className="timeline__lanes">
          <canvas ref={lanes} className="timeline__canvas" />
          <canvas ref={overlay} className="timeline__canvas" />
          <div
            ref={scroller}
            className="timeline__scroller"
            tabIndex={0}
            role="slider"
            // Its keys seek and zoom; Space goes on to the window's play and pause.
            data-passes-space=""
            aria-label={t("studio.timeline")}
            aria-valuemin={0}
            aria-valuemax={Math.round(duration)}
            aria-valuenow={Math.round(head)}
            aria-valuetext={t("transport.positionValue", {
              position: formatClock(head),
              duration: formatClock(duration),
            })}
            onScroll={(e) => setScroll({ left: e.currentTarget.scrollLeft, top: e.currentTarget.scrollTop })}
            onKeyDown={(e) => {
              const now = transportOf(useProject.getState().current ?? view).head;
              const clamp = (s: number) => Math.min(duration, Math.max(0, s));
              const by = e.shiftKey ? 1 : 5;
              if (e.key === "ArrowLeft") void seek(clamp(now - by));
              else if (e.key === "ArrowRight") void seek(clamp(now + by));
              else if (e.key === "Home") void seek(0);
              else if (e.key === "End") void seek(duration);
              else if (e.key === "+" || e.key === "=") setZoom(clampZoom(zoom * 1.5));
              else if (e.key === "-") setZoom(clampZoom(zoom / 1.5));
              else return;
              e.preventDefault();
            }}
          >
            <div
              className="timeline__content"
              style={{ width: contentWidth, height: contentHeight }}
              onPointerDown={(e) => {
                if (e.button !== 0 || e.target !== e.currentTarget) return;
                e.currentTarget.setPointerCapture(e.pointerId);
                setDrag({ kind: "seek", at: timeAt(e.clientX) });
              }}
              onPointerMove={(e) => {
                if (dragRef.current?.kind === "seek") setDrag({ kind: "seek", at: timeAt(e.clientX) });
              }}
              onPointerUp={(e) => {
                if (dragRef.current?.kind !== "seek") return;
                setDrag(null);
                void seek(timeAt(e.clientX));
              }}
              onPointerCancel={() => setDrag(null)}
            />
          </div>
        </div>
      </div>
    </div>
  );
}
