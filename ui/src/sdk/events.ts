// Module subscriptions to back-end events, safe to cancel before they are in place.
import type { EventName } from "../core/events";
import { listen, type Unlisten } from "../core/ipc";

/**
 * A listener for one back-end event, with an unsubscribe function that may be called before the
 * registration has completed: the listener is then removed as soon as it is in place, and never called.
 */
export function subscribe(event: EventName, callback: (payload?: unknown) => void, passPayload: boolean): () => void {
  let stopped = false;
  let off: Unlisten | null = null;
  listen(event, (payload) => {
    if (stopped) return;
    if (passPayload) callback(payload);
    else callback();
  }).then(
    (unlisten) => {
      if (stopped) unlisten();
      else off = unlisten;
    },
    (e: unknown) => console.error(`[modules] ${event}:`, e),
  );
  return () => {
    stopped = true;
    off?.();
    off = null;
  };
}
