// Every test starts on an empty document, outside the shell, with the dark theme of index.html.
import { afterEach } from "vitest";

if (typeof window !== "undefined") {
  const { cleanup } = await import("@testing-library/react");
  afterEach(() => {
    cleanup();
    delete window.__ZORVANE__;
    document.documentElement.setAttribute("data-theme", "dark");
  });
}
