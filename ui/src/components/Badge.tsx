// A short label in one of the tones the theme defines.
import type { ReactNode } from "react";

export type BadgeTone = "neutral" | "signal" | "success" | "warning" | "danger";

export function Badge({ children, tone = "neutral" }: { children?: ReactNode; tone?: BadgeTone }) {
  return <span className={`badge badge--${tone}`}>{children}</span>;
}
