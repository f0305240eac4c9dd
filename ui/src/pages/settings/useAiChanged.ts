// The AI group's parts reload what they show when the back end says the runtime or the models changed.
import { useEffect } from "react";
import { watchAiChanged } from "../../stores/ai";

/** Subscribes while mounted; the handler also runs once the subscription is in place. */
export function useAiChanged(reload: () => void) {
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => watchAiChanged(reload), []);
}
