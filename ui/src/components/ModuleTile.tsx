// A module's identity square: its initials on its colour (a planned module looks inactive).
import { type ModuleView, moduleColor, text } from "../core/catalog";

export function initials(name: string): string {
  return name
    .split(/[\s&]+/)
    .filter((piece) => piece !== "")
    .slice(0, 2)
    .map((piece) => [...piece][0].toUpperCase())
    .join("");
}

export function ModuleTile({
  m,
  size = 40,
}: {
  m: Pick<ModuleView, "id" | "name" | "categories" | "status">;
  size?: number;
}) {
  const planned = m.status === "planned";
  return (
    <span
      className="module-tile"
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        borderRadius: size * 0.28,
        fontSize: size * 0.38,
        background: planned ? "var(--raised)" : moduleColor(m),
        color: planned ? "var(--ink-faint)" : "var(--on-tile)",
      }}
    >
      {initials(text(m.name))}
    </span>
  );
}
