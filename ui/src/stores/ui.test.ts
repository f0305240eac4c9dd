import { beforeEach, describe, expect, test } from "vitest";
import { useUi } from "./ui";

const initial = useUi.getState();
beforeEach(() => useUi.setState(initial, true));

function touch(...ids: string[]) {
  for (const id of ids) useUi.getState().touchModule(id);
  const { openModules, recentModules } = useUi.getState();
  return { openModules, recentModules };
}

describe("module tabs", () => {
  test.each([
    ["a fifth closes the least recent", ["A", "B", "C", "D", "E"], ["B", "C", "D", "E"], ["B", "C", "D", "E"]],
    ["a touched tab is used again", ["A", "B", "C", "D", "A", "E"], ["A", "C", "D", "E"], ["C", "D", "A", "E"]],
    ["touching an open tab does not move it", ["A", "B", "C", "B"], ["A", "B", "C"], ["A", "C", "B"]],
    ["the same id twice is one tab", ["A", "A"], ["A"], ["A"]],
  ])("%s", (_, ids, open, recent) => {
    expect(touch(...ids)).toEqual({ openModules: open, recentModules: recent });
  });

  test("closing removes the id from both lists; an id not open changes nothing", () => {
    touch("A", "B", "C");
    useUi.getState().closeModule("B");
    useUi.getState().closeModule("Z");
    expect(useUi.getState().openModules).toEqual(["A", "C"]);
    expect(useUi.getState().recentModules).toEqual(["A", "C"]);
    // A closed module opens again at the right end.
    expect(touch("B").openModules).toEqual(["A", "C", "B"]);
  });
});

describe("play queue", () => {
  test("first in, first played; an id may come several times", () => {
    const ui = useUi.getState();
    ui.enqueue(7);
    ui.enqueue(3);
    ui.enqueue(7);
    expect(useUi.getState().shiftQueue()).toBe(7);
    expect(useUi.getState().queue).toEqual([3, 7]);
  });

  test("an empty queue shifts nothing", () => {
    expect(useUi.getState().shiftQueue()).toBeUndefined();
    expect(useUi.getState().queue).toEqual([]);
  });

  test.each([
    [1, [7, 7]],
    [5, [7, 3, 7]],
    [-1, [7, 3, 7]],
    [0.5, [7, 3, 7]],
  ])("dequeue(%d)", (index, rest) => {
    useUi.setState({ queue: [7, 3, 7] });
    useUi.getState().dequeue(index);
    expect(useUi.getState().queue).toEqual(rest);
  });
});

test("each run starts with an expanded sidebar, a closed drawer, no tab and an empty queue", () => {
  expect(initial).toMatchObject({
    sidebarCollapsed: false,
    libraryOpen: false,
    openModules: [],
    recentModules: [],
    queue: [],
  });
});
