// The segmented choice of a setting: a strip of radio buttons, each with its text and an optional icon.
import * as RadioGroup from "@radix-ui/react-radio-group";
import type { Icon } from "../../components/icons";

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
