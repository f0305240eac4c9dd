import { render } from "@testing-library/react";
import { expect, test } from "vitest";
import { seededBars } from "../core/seeded";
import { MiniWave } from "./MiniWave";

test("MiniWave: the seed's bars as column heights, in its tone, brighter as they rise, hidden from assistive technology", () => {
  const { container } = render(<MiniWave seed="abc" bars={4} />);
  const strip = container.firstElementChild as HTMLElement;
  expect(strip.getAttribute("aria-hidden")).toBe("true");
  const columns = [...strip.children] as HTMLElement[];
  const expected = seededBars("abc", 4);
  expect(columns.map((c) => parseFloat(c.style.height) / 100)).toEqual(expected.map((v) => expect.closeTo(v, 6)));
  expect(columns.map((c) => Number(c.style.opacity))).toEqual(expected.map((v) => expect.closeTo(0.45 + 0.55 * v, 6)));
  expect(new Set(columns.map((c) => c.style.background))).toEqual(new Set(["var(--violet)"]));
  expect(render(<MiniWave seed="x" />).container.firstElementChild!.children).toHaveLength(40);
});
