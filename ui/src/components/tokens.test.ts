// Both themes define every colour token, with the values of the design table.
import { describe, expect, test } from "vitest";
import { readFileSync } from "node:fs";

const css = readFileSync(`${__dirname}/tokens.css`, "utf8");

function block(selector: string): Map<string, string> {
  const start = css.indexOf(selector);
  const body = css.slice(css.indexOf("{", start) + 1, css.indexOf("}", start));
  return new Map([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const dark = block(':root[data-theme="dark"]');
const light = block(':root[data-theme="light"]');

describe("theme tokens", () => {
  test("the dark values are also the root's own, so they hold without the attribute", () => {
    expect(css).toMatch(/^:root,\s*:root\[data-theme="dark"\]\s*\{/m);
  });

  test.each([
    ["--bg", "#0d0e11", "#eff0f3"],
    ["--panel", "#15171c", "#fff"],
    ["--raised", "#1c1f25", "#f5f6f8"],
    ["--hover", "#262a31", "#e8eaee"],
    ["--rule", "#20242b", "#e4e6ea"],
    ["--grid", "#2b3039", "#d6d9e0"],
    ["--ink", "#f2f3f5", "#14161a"],
    ["--ink-muted", "#b6bbc5", "#4b5260"],
    ["--ink-faint", "#9298a4", "#5a6170"],
    ["--violet", "#ff8f5e", "#a63808"],
    ["--blue", "#ffc65c", "#8a5a00"],
    ["--danger", "#ff7080", "#b3283a"],
    ["--success", "#86e5a6", "#0d6e3f"],
    ["--warning", "#f2c46d", "#855000"],
    ["--focus", "#ffb690", "#a63808"],
    ["--on-violet", "#1c1008", "#fff"],
    ["--c-sky", "#5cc8ff", "#08669e"],
    ["--c-rose", "#ff7fa6", "#bf2f68"],
    ["--c-lilac", "#bfa3ff", "#6a43d1"],
    ["--c-mint", "#45e3b6", "#087a62"],
    ["--c-sun", "#f2cb55", "#7d5d00"],
    ["--on-tile", "#14120d", "#fff"],
    ["--shadow", "none", "none"],
    ["--pop", "0 28px 64px -24px #000000d9", "0 24px 56px -24px #14161a59"],
    ["--glow-a", "7%", "8%"],
    ["--fam-glow", "9%", "5%"],
    ["--glow-b", "0%", "0%"],
    ["--m-brindle-deck", "#ff7fa6", "#d10040"],
    ["--m-lyrika-stage", "#f472d0", "#be0f8e"],
    ["--m-carimo-coach", "#ff9a7a", "#c12f00"],
    ["--m-quorra-shift", "#a78bfa", "#6c3df7"],
    ["--m-pendra-click", "#fbbf24", "#846002"],
    ["--m-harlune-scope", "#818cf8", "#4253f5"],
    ["--m-notiva-grid", "#c084fc", "#8d20fa"],
    ["--m-parvo-take", "#ff6b6b", "#d10000"],
    ["--m-tessor-slicer", "#2dd4bf", "#187468"],
    ["--m-talvex-press", "#38bdf8", "#056e9c"],
    ["--m-lumeri-polish", "#60a5fa", "#0763d4"],
    ["--m-sendra-mend", "#4ade80", "#157538"],
    ["--m-rondel-mix", "#22d3ee", "#0a7281"],
    ["--m-ostrel-lens", "#a3e635", "#4a6f0e"],
  ])("%s", (token, darkValue, lightValue) => {
    expect([dark.get(token), light.get(token)]).toEqual([darkValue, lightValue]);
  });

  test("no theme defines a token the other lacks", () => {
    expect([...light.keys()].sort()).toEqual([...dark.keys()].sort());
  });
});
