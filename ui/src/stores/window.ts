// The desktop window as the page sees it: files dragged over it and dropped on it, and its close, which
// first offers to save the open project. Subscriptions answer a function that stops them, even before
// they are in place. Nothing outside the shell.
import { call, inShell, listen, type Unlisten } from "../core/ipc";
import { useProject } from "./project";

/** The window's close: offer to save, close the project (discarding only what is still unsaved), then go. */
export async function guardClose(): Promise<void> {
  const project = useProject.getState();
  if (!(await project.confirmLeave())) return;
  const current = useProject.getState().current;
  if (current) {
    try {
      await call("project_close", { discard: current.dirty });
    } catch {
      // the window closes anyway: the back end keeps the autosave for the next start
    }
  }
  await call("plugin:window|destroy").catch(() => undefined);
}

function paths(payload: unknown): string[] {
  const list = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === "string") : [];
}

export interface DropHandlers {
  /** Files from the desktop are over the window (true) or left it (false). */
  over(files: boolean): void;
  /** Files were dropped: never an empty list. */
  drop(paths: string[]): void;
}

export function watchDrops(handlers: DropHandlers): () => void {
  if (!inShell) return () => undefined;
  let gone = false;
  const stops: Unlisten[] = [];
  const keep = (p: Promise<Unlisten>) =>
    p.then(
      (stop) => (gone ? stop() : stops.push(stop)),
      () => undefined,
    );
  keep(listen("window:dragEnter", (payload) => handlers.over(paths(payload).length > 0)));
  keep(listen("window:dragLeave", () => handlers.over(false)));
  keep(
    listen("window:dragDrop", (payload) => {
      handlers.over(false);
      const dropped = paths(payload);
      if (dropped.length > 0) handlers.drop(dropped);
    }),
  );
  return () => {
    gone = true;
    stops.forEach((stop) => stop());
  };
}

/** The window's close button asks before the window goes (`guardClose`). */
export function watchCloseRequest(): () => void {
  if (!inShell) return () => undefined;
  let gone = false;
  let stop: Unlisten | undefined;
  listen("window:closeRequested", () => void guardClose()).then(
    (s) => (gone ? s() : (stop = s)),
    () => undefined,
  );
  return () => {
    gone = true;
    stop?.();
  };
}
