// The settings page's building blocks: a row, a titled group, the segmented choice and language names.
import * as RadioGroup from "@radix-ui/react-radio-group";
import type { ReactNode } from "react";
import type { Icon } from "../../ui/icons";
import { Panel } from "../../ui/frame";

export function Row({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row__text">
        <div className="settings-row__label">{label}</div>
        {hint !== undefined && <div className="settings-row__hint">{hint}</div>}
      </div>
      {children !== undefined && <div className="settings-row__control">{children}</div>}
    </div>
  );
}

export function Group({ id, title, children }: { id?: string; title: ReactNode; children?: ReactNode }) {
  return (
    <section id={id} className="settings-group">
      <h2 className="section__title">{title}</h2>
      <Panel className="settings-group__panel">{children}</Panel>
    </section>
  );
}

export interface SegmentedOption<V extends string | number> {
  value: V;
  label: string;
  icon?: Icon;
}

/** One stop for Tab, arrows move the check; the option's own value (a number stays a number) comes back. */
export function Segmented<V extends string | number>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: V | null | undefined;
  options: readonly SegmentedOption<V>[];
  onChange: (value: V) => void;
}) {
  const checked = options.find((o) => String(o.value) === String(value));
  return (
    <RadioGroup.Root
      className="segmented"
      aria-label={label}
      orientation="horizontal"
      loop={false}
      // An unmatched value checks nothing; "" is no option's text.
      value={checked ? String(checked.value) : ""}
      onValueChange={(text) => {
        const option = options.find((o) => String(o.value) === text);
        if (option) onChange(option.value);
      }}
    >
      {options.map((o) => {
        const IconComponent = o.icon;
        return (
          <RadioGroup.Item key={String(o.value)} value={String(o.value)} className="segmented__option">
            {IconComponent && <IconComponent size={16} />}
            <span>{o.label}</span>
          </RadioGroup.Item>
        );
      })}
    </RadioGroup.Root>
  );
}

/** The language's own name for itself, first letter upper-cased by its rules ("fr" gives "Français"). */
export function languageName(code: string): string {
  let name: string | undefined;
  try {
    name = new Intl.DisplayNames([code], { type: "language" }).of(code);
  } catch {
    name = undefined;
  }
  if (!name) return code;
  const first = String.fromCodePoint(name.codePointAt(0)!);
  return first.toLocaleUpperCase(code) + name.slice(first.length);
}
