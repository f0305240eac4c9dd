// Boot: stylesheet and texts, the router, the settings applied before anything is painted, the stores
// started without waiting for them, then the first render.
import "./core/bootMark";
import "@fontsource-variable/onest";
import "@fontsource-variable/bricolage-grotesque";
import "./components/tokens.css";
import "./components/base.css";
import "./components/elements.css";
import "./layout/app.css";
import "./i18n";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "react-router";
import { useJobs } from "./stores/jobs";
import { useLibrary } from "./stores/library";
import { useModules } from "./stores/modules";
import { usePlayer } from "./stores/player";
import { useProject } from "./stores/project";
import { useSettings } from "./stores/settings";
import { useUpdate } from "./stores/update";
import { createRouter } from "./routes";

async function boot() {
  performance.mark("zorvane:modules");
  const router = createRouter();
  // Nothing is painted until theme, zoom and language are in force; a failure here keeps the page's
  // dark theme, French and 100 % and the boot goes on.
  await useSettings.getState().load();
  performance.mark("zorvane:settings");
  // Each store subscribes and reads its first state on its own; the first render waits for none.
  void useJobs.getState().init();
  void useLibrary.getState().init();
  void useModules.getState().init();
  void usePlayer.getState().init();
  void useProject.getState().init();
  // The quiet check never shows a failure: with no network the page simply offers no update.
  if (useSettings.getState().settings.checkUpdates) void useUpdate.getState().check(true);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <RouterProvider router={router} />
    </StrictMode>,
  );
}

void boot();
