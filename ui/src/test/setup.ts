// Every test starts on an empty document, outside the shell, with the dark theme of index.html.
import { afterEach } from "vitest";

if (typeof window !== "undefined") {
  // jsdom has no pointer events: a mouse event with the pointer's id carries what the views read.
  if (!("PointerEvent" in window)) {
    class PointerEventShim extends MouseEvent {
      readonly pointerId: number;
      readonly pointerType: string;
      constructor(type: string, init: PointerEventInit = {}) {
        super(type, init);
        this.pointerId = init.pointerId ?? 0;
        this.pointerType = init.pointerType ?? "mouse";
      }
    }
    Object.defineProperty(window, "PointerEvent", { value: PointerEventShim, configurable: true });
  }
  const { cleanup } = await import("@testing-library/react");
  afterEach(() => {
    cleanup();
    delete window.__ZORVANE__;
    document.documentElement.setAttribute("data-theme", "dark");
  });
}
