// Windowing of long lists of equal rows: only the rows in view and an overscan on each side are
// rendered, between two spacers that keep the scroll bar true.
import { type RefObject, useLayoutEffect, useRef, useState } from "react";

export interface RowWindow {
  start: number;
  end: number;
  padTop: number;
  padBottom: number;
}

/**
 * The rows to render for a list whose top lies `offset` pixels below the top of the visible area
 * (negative once scrolled past): [start, end) and the space before and after them.
 */
export function visibleRange(
  count: number,
  rowHeight: number,
  offset: number,
  viewport: number,
  overscan: number,
): RowWindow {
  const first = Math.floor(Math.max(0, -offset) / rowHeight);
  const last = Math.ceil((viewport - offset) / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.max(start, Math.min(count, last + overscan));
  return { start, end, padTop: start * rowHeight, padBottom: (count - end) * rowHeight };
}

/** The attribute that marks a rendered row; the first one is measured. */
export const ROW_ATTRIBUTE = "data-row";

function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node !== null; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

function same(a: RowWindow, b: RowWindow): boolean {
  return a.start === b.start && a.end === b.end && a.padTop === b.padTop && a.padBottom === b.padBottom;
}

/**
 * The window of rows for a list that scrolls with its nearest scrolling ancestor. Recomputed after every
 * render and, at most once per animation frame, on scroll and resize; a new window is stored only when
 * one of its values changed, so scrolling within the same rows renders nothing.
 */
export function useWindowedRows(
  count: number,
  listRef: RefObject<HTMLElement | null>,
  estimate: number,
  overscan = 12,
): RowWindow {
  const rowHeight = useRef(estimate);
  const [rows, setRows] = useState<RowWindow>(() => visibleRange(count, estimate, 0, 1200, overscan));
  // The stored window, compared before any setState: even a functional update that returns the same
  // state can cost React one more render and commit when it comes right after an update.
  const stored = useRef(rows);
  const container = useRef<HTMLElement | null>(null);
  // The latest inputs, for the scroll and resize handlers installed once.
  const inputs = useRef({ count, overscan });
  inputs.current = { count, overscan };

  const recompute = useRef(() => {
    const list = listRef.current;
    const scroller = container.current;
    if (list === null || scroller === null) return;
    const offset = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    const { count: n, overscan: extra } = inputs.current;
    const next = visibleRange(n, rowHeight.current, offset, scroller.clientHeight, extra);
    if (same(stored.current, next)) return;
    stored.current = next;
    setRows(next);
  });

  // The scrolling ancestor is found once the list is in the document; before the per-render
  // recomputation below, which needs it.
  useLayoutEffect(() => {
    const list = listRef.current;
    const scroller = list === null ? null : scrollingAncestor(list);
    container.current = scroller;
    if (scroller === null) return;
    let frame: number | null = null;
    const schedule = () => {
      // The newest request replaces a pending one: one recomputation per frame at most.
      if (frame !== null) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = null;
        recompute.current();
      });
    };
    scroller.addEventListener("scroll", schedule, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(schedule);
    observer?.observe(scroller);
    if (observer === null) window.addEventListener("resize", schedule);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      scroller.removeEventListener("scroll", schedule);
      observer?.disconnect();
      window.removeEventListener("resize", schedule);
    };
  }, [listRef]);

  // After every render: measure the first row, then recompute.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list === null) return;
    const row = list.querySelector<HTMLElement>(`[${ROW_ATTRIBUTE}]`);
    if (row !== null) {
      const height = row.getBoundingClientRect().height;
      if (height > 0 && height !== rowHeight.current) rowHeight.current = height;
    }
    recompute.current();
  });

  return rows;
}
