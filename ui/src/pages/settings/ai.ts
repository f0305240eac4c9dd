// The AI group's records and the choices derived from them.
import type { Job } from "../../stores/jobs";
import { isActive } from "../../stores/jobs";
import type { HardwareProfile, Tier } from "./audio";
import type { Variant, Health, RuntimeInfo, RuntimeView, ModelView } from "../../core/records";

export type { Variant, Health, RuntimeInfo, RuntimeView, ModelView };

export const INSTALL_KIND = "ai.runtime.install";
export const MODEL_KIND = "ai.model.install";

export type EngineState = "installed" | "interrupted" | "absent";

export function engineState(view: RuntimeView): EngineState {
  return view.info ? "installed" : view.present ? "interrupted" : "absent";
}

export function cudaBroken(view: RuntimeView | null): boolean {
  return view?.info?.variant === "cuda" && !view.info.health.cuda;
}

/** The newest queued, running or paused job of a kind. */
export function newestActive(jobs: Record<number, Job>, kind: string): Job | null {
  let newest: Job | null = null;
  for (const j of Object.values(jobs)) if (j.kind === kind && isActive(j) && (!newest || j.id > newest.id)) newest = j;
  return newest;
}

export function cudaPossible(profile: HardwareProfile | null): boolean {
  return profile?.gpus.some((g) => g.cuda) ?? false;
}

/** The variant the cards check: the user's pick, else what is installed, else the recommendation. */
export function shownVariant(
  choice: Variant | null,
  view: RuntimeView | null,
  profile: HardwareProfile | null,
): Variant {
  return choice ?? view?.info?.variant ?? (cudaPossible(profile) ? "cuda" : "cpu");
}

export function recommendedModel(tier: Tier | null | undefined): string {
  return tier === "advanced" ? "htdemucs_ft" : "htdemucs";
}
