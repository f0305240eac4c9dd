// The AI group's records and the choices derived from them.
import type { Job } from "../../core/jobs";
import { isActive } from "../../core/jobs";
import type { HardwareProfile, Tier } from "./audio";

export type Variant = "cpu" | "cuda";

export interface Health {
  python: string;
  torch: string;
  cuda: boolean;
  device: string | null;
  cudaError: string | null;
}

export interface RuntimeInfo {
  variant: Variant;
  health: Health;
  installedAt: number;
  sizeBytes: number;
}

export interface RuntimeView {
  info: RuntimeInfo | null;
  present: boolean;
  dir: string;
}

export interface ModelView {
  id: string;
  stems: string[];
  sizeBytes: number;
  installed: boolean;
  installing: boolean;
}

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
export function shownVariant(choice: Variant | null, view: RuntimeView | null, profile: HardwareProfile | null): Variant {
  return choice ?? view?.info?.variant ?? (cudaPossible(profile) ? "cuda" : "cpu");
}

export function recommendedModel(tier: Tier | null | undefined): string {
  return tier === "advanced" ? "htdemucs_ft" : "htdemucs";
}
