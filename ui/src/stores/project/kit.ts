// What every action of the project store is built with: the view received as the reference state,
// commands whose failure is stored, the numbering that drops overtaken answers, and the offer to save
// before the open project goes.
import { translate } from "../../i18n";
import { toAppError } from "../../core/appError";
import type { CallArgs } from "../../core/commands";
import { call } from "../../core/ipc";
import type { ProjectView } from "../../core/records";
import { fetchPeaks } from "./peaks";
import type { GetProject, ProjectState, SetProject, ViewCommand } from "./state";

export type Choice = "save" | "discard" | "cancel";

export type Outcome<T> = { ok: true; value: T } | { ok: false };

export interface ProjectKit {
  set: SetProject;
  get: GetProject;
  /** Takes a view (or none) as the open project, fetching the peaks its tracks lack. */
  receive(view: ProjectView | null): void;
  /** Reads the open project again; a failure keeps the state as it was. */
  reload(): Promise<void>;
  /** Sends a numbered command: its answer is taken unless a newer one was sent; a failure reloads. */
  mutate<K extends ViewCommand>(cmd: K, ...args: CallArgs<K>): Promise<void>;
  /** Runs a command; a failure is stored (in `error`, or the field named) and answered as not ok. */
  guard<T>(run: () => Promise<T>, field?: "error" | "exportError"): Promise<Outcome<T>>;
  /** Drops the answers of every numbered command still awaited. */
  overtake(): void;
  /** What to do with the open project's unsaved changes: asks only when there are some. */
  leave(): Promise<Choice>;
}

/** What belongs to the project that was open goes with it: its versions, its errors and its export. */
export const LEFT_BEHIND = { versions: null, error: null, exportError: null, exportJob: null } as const;

// Numbers the requests whose answers may be dropped as stale; outside the state so it never re-renders.
let seq = 0;

export async function messageBox(title: string, message: string, buttons: string[]): Promise<string | null> {
  return call("plugin:dialog|message", { title, message, kind: "warning", buttons });
}

export function callView<K extends ViewCommand>(cmd: K, ...args: CallArgs<K>): Promise<ProjectView> {
  return call(cmd, ...args) as Promise<ProjectView>;
}

export function projectKit(set: SetProject, get: GetProject): ProjectKit {
  function receive(view: ProjectView | null): void {
    const previous = get().current;
    const patch: Partial<ProjectState> = { current: view };
    if ((previous?.path ?? null) !== (view?.path ?? null)) {
      // A reload that finds no project keeps the error that says why.
      Object.assign(patch, view === null ? { versions: null } : LEFT_BEHIND);
    }
    set(patch);
    if (view) fetchPeaks(set, get, view);
  }

  async function reload(): Promise<void> {
    try {
      receive(await call("project_current"));
    } catch {
      // the state stays as it was; the error already shown says what failed
    }
  }

  async function mutate<K extends ViewCommand>(cmd: K, ...args: CallArgs<K>): Promise<void> {
    const mine = ++seq;
    try {
      const view = await callView(cmd, ...args);
      if (mine === seq) receive(view);
    } catch (e) {
      set({ error: toAppError(e) });
      await reload();
    }
  }

  async function guard<T>(run: () => Promise<T>, field: "error" | "exportError" = "error"): Promise<Outcome<T>> {
    try {
      return { ok: true, value: await run() };
    } catch (e) {
      set({ [field]: toAppError(e) });
      return { ok: false };
    }
  }

  async function leave(): Promise<Choice> {
    const view = get().current;
    if (!view || !view.dirty) return "discard";
    const saveLabel = translate("project.save");
    const dontSave = translate("project.dontSave");
    const answer = await guard(() =>
      messageBox(translate("project.unsavedTitle"), translate("project.unsavedPrompt", { name: view.document.name }), [
        saveLabel,
        dontSave,
        translate("common.cancel"),
      ]),
    );
    if (!answer.ok) return "cancel";
    if (answer.value === saveLabel || answer.value === "Yes") return "save";
    if (answer.value === dontSave || answer.value === "No") return "discard";
    return "cancel";
  }

  return { set, get, receive, reload, mutate, guard, overtake: () => void ++seq, leave };
}
