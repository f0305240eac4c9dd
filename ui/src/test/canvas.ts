// A 2D context that records what is painted, for jsdom, which has no canvas.
import { vi } from "vitest";

export interface Painted {
  op: "clear" | "fillRect" | "rect" | "roundRect" | "fill" | "fillText";
  args: number[];
  /** What fillText wrote. */
  text?: string;
  fillStyle: unknown;
  alpha: number;
}

export interface RecordingContext {
  painted: Painted[];
  /** Whole paintings: each one starts by clearing. */
  draws(): number;
  context: CanvasRenderingContext2D;
}

export function recordingContext(): RecordingContext {
  const painted: Painted[] = [];
  const state = { fillStyle: "" as unknown, globalAlpha: 1 };
  const log = (op: Painted["op"], args: number[]) =>
    painted.push({ op, args, fillStyle: state.fillStyle, alpha: state.globalAlpha });
  const context = {
    get fillStyle() {
      return state.fillStyle;
    },
    set fillStyle(v: unknown) {
      state.fillStyle = v;
    },
    get globalAlpha() {
      return state.globalAlpha;
    },
    set globalAlpha(v: number) {
      state.globalAlpha = v;
    },
    clearRect: (...a: number[]) => log("clear", a),
    fillRect: (...a: number[]) => log("fillRect", a),
    rect: (...a: number[]) => log("rect", a),
    fill: () => log("fill", []),
    roundRect: (...a: number[]) => log("roundRect", a),
    fillText: (text: string, ...a: number[]) =>
      painted.push({ op: "fillText", args: a, text, fillStyle: state.fillStyle, alpha: state.globalAlpha }),
    moveTo: () => undefined,
    lineTo: () => undefined,
    closePath: () => undefined,
    font: "",
    beginPath: () => undefined,
    setTransform: () => undefined,
    createLinearGradient: (...a: number[]) => ({
      gradient: a,
      stops: [] as [number, string][],
      addColorStop(o: number, c: string) {
        this.stops.push([o, c]);
      },
    }),
  };
  return {
    painted,
    draws: () => painted.filter((p) => p.op === "clear").length,
    context: context as unknown as CanvasRenderingContext2D,
  };
}

/** Every canvas of the page paints into one recording context. */
export function recordCanvases(): RecordingContext {
  const recording = recordingContext();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation((() => recording.context) as never);
  return recording;
}
