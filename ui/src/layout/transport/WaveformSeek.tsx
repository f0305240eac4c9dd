// The waveform of what plays, which is also the position slider. It draws from its own animation loop and
// only when the play head reaches another device pixel: a three-minute song at 300 px paints about twice a
// second, not at the display's rate. While playing, received states do not render it again.
import {
  type KeyboardEvent,
  type PointerEvent,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { useT } from "../../i18n";
import { formatClock } from "../../core/format";
import { type Looped, livePosition, usePlayer } from "../../stores/player";
import { compositePeaks, useProject } from "../../stores/project";
import { type WaveColours, barValues, drawWaveform, timeToX } from "./waveform";

function readColours(): WaveColours {
  const style = getComputedStyle(document.documentElement);
  const token = (name: string) => style.getPropertyValue(name).trim();
  return {
    from: token("--violet"),
    to: token("--blue"),
    unplayed: token("--ink-faint"),
    mark: token("--ink"),
    band: token("--violet"),
  };
}

/** The theme's colours, read again whenever the root's theme changes. */
function useThemeColours(): WaveColours {
  const [colours, setColours] = useState(readColours);
  useEffect(() => {
    const observer = new MutationObserver(() => setColours(readColours()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    return () => observer.disconnect();
  }, []);
  return colours;
}

interface Size {
  width: number;
  height: number;
}

function useWholePixelSize(ref: React.RefObject<HTMLElement | null>): Size {
  const [size, setSize] = useState<Size>({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const element = ref.current;
    if (element === null) return;
    const measure = () => {
      const rect = element.getBoundingClientRect();
      const next = { width: Math.floor(rect.width), height: Math.floor(rect.height) };
      setSize((s) => (s.width === next.width && s.height === next.height ? s : next));
    };
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

const KEY_STEPS: Record<string, [number, number]> = {
  ArrowLeft: [-5, -1],
  ArrowDown: [-5, -1],
  ArrowRight: [5, 1],
  ArrowUp: [5, 1],
  PageDown: [-30, -30],
  PageUp: [30, 30],
};

export function WaveformSeek() {
  const t = useT();
  const duration = usePlayer((s) => s.state.duration);
  const playing = usePlayer((s) => s.state.playing);
  const stoppedAt = usePlayer((s) => (s.state.playing ? null : s.state.position));
  const seconds = usePlayer((s) => Math.round(s.state.position));
  const loopStart = usePlayer((s) => s.state.looped?.[0] ?? null);
  const loopEnd = usePlayer((s) => s.state.looped?.[1] ?? null);
  const pointA = usePlayer((s) => s.pointA);
  const filePeaks = usePlayer((s) => s.peaks);
  // While the engine holds the open project, its audible tracks' composite stands for the file's peaks.
  const engineProject = usePlayer((s) => s.state.project);
  const project = useProject((s) => (s.current !== null && s.current.path === engineProject ? s.current : null));
  const trackPeaks = useProject((s) => s.peaks);
  const peaks = useMemo(
    () => (project === null ? filePeaks : compositePeaks(project, trackPeaks, duration)),
    [project, filePeaks, trackPeaks, duration],
  );
  const seek = usePlayer((s) => s.seek);
  const colours = useThemeColours();

  const element = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const size = useWholePixelSize(element);
  const [drag, setDrag] = useState<number | null>(null);
  const dragging = useRef<number | null>(null);
  const ready = duration > 0;

  const values = useMemo(() => barValues(peaks, size.width, duration), [peaks, size.width, duration]);
  const looped: Looped | null = loopStart !== null && loopEnd !== null ? [loopStart, loopEnd] : null;

  // What the loop reads at each frame; refreshed at every render.
  const paint = useRef({ size, duration, values, looped, pointA, colours });
  paint.current = { size, duration, values, looped, pointA, colours };
  const lastPixel = useRef<number | null>(null);
  const lastRatio = useRef(0);

  const check = useCallback((force: boolean) => {
    const target = canvas.current;
    const p = paint.current;
    if (target === null || p.size.width <= 0 || p.size.height <= 0) return;
    const { state, receivedAt } = usePlayer.getState();
    const head = dragging.current ?? livePosition(state, receivedAt);
    const ratio = window.devicePixelRatio || 1;
    const pixel = Math.round(timeToX(head, p.duration, p.size.width) * ratio);
    if (!force && pixel === lastPixel.current && ratio === lastRatio.current) return;
    const context = target.getContext("2d");
    if (context === null) return;
    const w = Math.round(p.size.width * ratio);
    const h = Math.round(p.size.height * ratio);
    if (target.width !== w) target.width = w;
    if (target.height !== h) target.height = h;
    lastPixel.current = pixel;
    lastRatio.current = ratio;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawWaveform(context, {
      ...p.size,
      duration: p.duration,
      head,
      looped: p.looped,
      pointA: p.pointA,
      values: p.values,
      colours: p.colours,
    });
  }, []);

  // Stopped or not, every change of what is drawn paints once.
  useEffect(() => {
    check(true);
  }, [check, size, values, duration, stoppedAt, loopStart, loopEnd, pointA, drag, colours]);

  // While playing, the head is checked at every frame and painted when it changes pixel.
  useEffect(() => {
    if (!playing) return;
    let frame = requestAnimationFrame(function tick() {
      check(false);
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [check, playing]);

  const timeAt = (clientX: number): number => {
    const rect = element.current!.getBoundingClientRect();
    const fraction = rect.width > 0 ? Math.min(1, Math.max(0, (clientX - rect.left) / rect.width)) : 0;
    return fraction * duration;
  };

  const setTarget = (value: number | null) => {
    dragging.current = value;
    setDrag(value);
  };

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (!ready || e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setTarget(timeAt(e.clientX));
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (dragging.current !== null) setTarget(timeAt(e.clientX));
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (dragging.current === null) return;
    const target = timeAt(e.clientX);
    setTarget(null);
    seek(target);
  };
  const onPointerCancel = () => {
    if (dragging.current !== null) setTarget(null);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!ready) return;
    const { state, receivedAt } = usePlayer.getState();
    const now = livePosition(state, receivedAt);
    let target: number;
    if (e.key === "Home") target = 0;
    else if (e.key === "End") target = duration;
    else if (e.key in KEY_STEPS) target = now + KEY_STEPS[e.key][e.shiftKey ? 1 : 0];
    else return;
    e.preventDefault();
    seek(Math.min(duration, Math.max(0, target)));
  };

  const value = drag !== null ? Math.round(drag) : seconds;
  return (
    <div
      ref={element}
      className={ready ? "wave-seek" : "wave-seek wave-seek--idle"}
      role="slider"
      tabIndex={ready ? 0 : undefined}
      aria-disabled={ready ? undefined : true}
      aria-label={t("transport.position")}
      aria-valuemin={0}
      aria-valuemax={Math.round(duration)}
      aria-valuenow={value}
      aria-valuetext={t("transport.positionValue", { position: formatClock(value), duration: formatClock(duration) })}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
      onKeyDown={onKeyDown}
    >
      <canvas
        ref={canvas}
        className="wave-seek__canvas"
        style={{ width: size.width, height: size.height }}
        aria-hidden="true"
      />
    </div>
  );
}
