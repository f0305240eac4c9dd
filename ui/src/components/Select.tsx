// The drop-down list: the native select, labelled, under the set's chevron.
import { ChevronDown } from "./icons";

export interface SelectOption<V extends string = string> {
  value: V;
  label: string;
}

export function Select<V extends string = string>({
  label,
  value,
  onChange,
  disabled,
  options,
}: {
  label: string;
  value: V;
  onChange: (value: V) => void;
  disabled?: boolean;
  options: readonly SelectOption<V>[];
}) {
  return (
    <span className="select">
      <select aria-label={label} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value as V)}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      <ChevronDown size={16} className="select__chevron" />
    </span>
  );
}
