// A titled part of a screen.
import type { ReactNode } from "react";

export function Section({
  title,
  children,
  className,
}: {
  title: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <section className={className ? `section ${className}` : "section"}>
      <h2 className="section__title">{title}</h2>
      {children}
    </section>
  );
}
