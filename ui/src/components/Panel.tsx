// The raised surface that holds a list or a group of rows.
import type { ReactNode } from "react";

export function Panel({ children, className }: { children?: ReactNode; className?: string }) {
  return <div className={className ? `panel ${className}` : "panel"}>{children}</div>;
}
