import { act, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { useWindowedRows, visibleRange } from "./windowing";

describe("visibleRange", () => {
  test.each([
    ["scrolled 5600 px into 1000 rows", 1000, -5600, 700, { start: 88, end: 125, padTop: 4928, padBottom: 49000 }],
    ["a list 300 px below the top of the view", 1000, 300, 700, { start: 0, end: 20, padTop: 0, padBottom: 54880 }],
    ["fewer rows than fit", 5, 0, 700, { start: 0, end: 5, padTop: 0, padBottom: 0 }],
    ["scrolled past the end", 10, -5000, 700, { start: 10, end: 10, padTop: 560, padBottom: 0 }],
    ["no rows", 0, 0, 700, { start: 0, end: 0, padTop: 0, padBottom: 0 }],
  ])("%s", (_, count, offset, viewport, expected) => {
    expect(visibleRange(count, 56, offset, viewport, 12)).toEqual(expected);
  });
});

const VIEW = 700;
const HEIGHT = 56;

// A list of equal rows in a scrolling box. jsdom lays nothing out: the box reports its height, the rows
// theirs and the list its top from the box's scroll position.
function Harness({ count, renders }: { count: number; renders: { n: number } }) {
  const list = useRef<HTMLUListElement>(null);
  const { start, end, padTop, padBottom } = useWindowedRows(count, list, 40);
  renders.n += 1;
  return (
    <div data-testid="box" style={{ overflowY: "auto" }}>
      <ul ref={list}>
        {padTop > 0 && <li aria-hidden="true" data-testid="top" style={{ height: padTop }} />}
        {Array.from({ length: end - start }, (_, i) => (
          <li key={start + i} data-row="">
            {start + i}
          </li>
        ))}
        {padBottom > 0 && <li aria-hidden="true" data-testid="bottom" style={{ height: padBottom }} />}
      </ul>
    </div>
  );
}

function layout(scrollTop: { value: number }) {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const rect = (top: number, height: number) => ({
      top,
      height,
      left: 0,
      width: 300,
      bottom: top + height,
      right: 300,
      x: 0,
      y: top,
      toJSON: () => ({}),
    });
    if (this.dataset.testid === "box") return rect(0, VIEW);
    if (this.tagName === "UL") return rect(-scrollTop.value, 0);
    if (this.hasAttribute("data-row")) return rect(0, HEIGHT);
    return rect(0, 0);
  });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.dataset.testid === "box" ? VIEW : 0;
  });
}

afterEach(() => vi.useRealTimers());

describe("useWindowedRows", () => {
  test("mounted rows stay within the visible ones plus 24 wherever the list is scrolled", async () => {
    vi.useFakeTimers();
    const scrollTop = { value: 0 };
    layout(scrollTop);
    const renders = { n: 0 };
    const { container, getByTestId } = render(<Harness count={5000} renders={renders} />);
    const visible = Math.ceil(VIEW / HEIGHT) + 1;
    for (const top of [0, 56 * 100, 56 * 2500 + 17, 56 * 4990, 56 * 5000]) {
      scrollTop.value = top;
      act(() => {
        getByTestId("box").dispatchEvent(new Event("scroll"));
        vi.advanceTimersByTime(20);
      });
      const rows = [...container.querySelectorAll("[data-row]")].map((r) => Number(r.textContent));
      // The measured 56 px row height replaced the 40 px estimate.
      expect(rows).toEqual(
        Array.from({ length: rows.length }, (_, i) => visibleRange(5000, HEIGHT, -top, VIEW, 12).start + i),
      );
      expect(rows.length).toBeLessThanOrEqual(visible + 24);
      const top_ = container.querySelector<HTMLElement>("[data-testid=top]");
      const bottom = container.querySelector<HTMLElement>("[data-testid=bottom]");
      // The spacers keep the list's whole height, so the scroll bar stays true.
      const spacers = (parseFloat(top_?.style.height ?? "0") || 0) + (parseFloat(bottom?.style.height ?? "0") || 0);
      expect(spacers + rows.length * HEIGHT).toBe(5000 * HEIGHT);
    }
    expect(container.querySelector("[data-testid=top]")?.getAttribute("aria-hidden")).toBe("true");
  });

  test("scrolling within the same rows renders nothing; a burst of scroll events recomputes once per frame", async () => {
    vi.useFakeTimers();
    const scrollTop = { value: 56 * 300 };
    layout(scrollTop);
    const renders = { n: 0 };
    const { getByTestId } = render(<Harness count={1000} renders={renders} />);
    act(() => {
      getByTestId("box").dispatchEvent(new Event("scroll"));
      vi.advanceTimersByTime(20);
    });
    const settled = renders.n;
    const reads = vi.mocked(HTMLElement.prototype.getBoundingClientRect);
    reads.mockClear();
    act(() => {
      for (let i = 1; i <= 20; i++) {
        scrollTop.value = 56 * 300 + i;
        getByTestId("box").dispatchEvent(new Event("scroll"));
      }
      vi.advanceTimersByTime(20);
    });
    expect(renders.n).toBe(settled);
    // One recomputation: the list's and the box's positions read once each.
    expect(reads.mock.calls.length).toBe(2);
  });

  test("each scroll that moves the window renders the list exactly once", async () => {
    vi.useFakeTimers();
    const scrollTop = { value: 0 };
    layout(scrollTop);
    const renders = { n: 0 };
    const { getByTestId } = render(<Harness count={5000} renders={renders} />);
    for (const top of [56 * 10, 56 * 40, 56 * 41, 56 * 900]) {
      const before = renders.n;
      scrollTop.value = top;
      act(() => {
        getByTestId("box").dispatchEvent(new Event("scroll"));
        vi.advanceTimersByTime(20);
      });
      expect(renders.n - before).toBe(1);
    }
  });
});
