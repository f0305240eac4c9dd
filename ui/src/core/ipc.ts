// The bridge to the back end: commands through the shell's invoke channel, events through its
// subscription. The shell's bootstrap puts `window.__ZORVANE__` in place before any script runs, in the
// window and in the browser test mode alike; a plain browser has none.
import { toAppError } from "./appError";
import type { CallArgs, CommandName, ResultOf } from "./commands";
import type { EventName, PayloadOf } from "./events";

export type Unlisten = () => void;

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  convertFileSrc(path: string): string;
  moduleOrigin?: string;
}

declare global {
  interface Window {
    __ZORVANE__?: ShellBridge;
  }
}

function bridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__ZORVANE__;
}

/** Fixed when the script starts: the page runs inside the desktop shell (or its test mode). */
export const inShell: boolean = bridge() !== undefined;

/** Sends one command of the map; rejects with an AppError. No retry, no time-out, no queueing. */
export async function call<K extends CommandName>(cmd: K, ...rest: CallArgs<K>): Promise<ResultOf<K>> {
  const args = rest[0] as Record<string, unknown> | undefined;
  try {
    const shell = bridge();
    if (!shell) throw new Error("invoke channel unavailable outside the desktop shell");
    return (await (args === undefined ? shell.invoke(cmd) : shell.invoke(cmd, args))) as ResultOf<K>;
  } catch (e) {
    throw toAppError(e);
  }
}

/** Subscribes to an event of the map; resolves once the subscription is in place. */
export async function listen<K extends EventName>(
  event: K,
  handler: (payload: PayloadOf<K>) => void,
): Promise<Unlisten> {
  const shell = bridge();
  if (!shell) throw toAppError(new Error("event channel unavailable outside the desktop shell"));
  return shell.listen(event, (payload) => handler(payload as PayloadOf<K>));
}

/** A local file's address on the asset scheme. */
export function convertFileSrc(path: string): string {
  const shell = bridge();
  return shell ? shell.convertFileSrc(path) : path;
}
