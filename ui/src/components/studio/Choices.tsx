// One choice of the export dialog as a strip of radio buttons, each with its text and an optional hint:
// one Tab stop for the group, the arrow keys move the check (disabled options are passed over).
import * as RadioGroup from "@radix-ui/react-radio-group";

export function Choices<V extends string | number>({
  label,
  options,
  value,
  text,
  hint,
  disabled,
  onPick,
}: {
  label: string;
  options: readonly V[];
  value: V;
  text: (v: V) => string;
  hint?: (v: V) => string;
  disabled?: (v: V) => boolean;
  onPick: (v: V) => void;
}) {
  return (
    <fieldset className="export__group">
      <legend className="export__legend">{label}</legend>
      <RadioGroup.Root
        className="export__choices"
        aria-label={label}
        value={String(value)}
        onValueChange={(picked) => {
          // The option itself comes back: a number stays a number.
          const option = options.find((o) => String(o) === picked);
          if (option !== undefined) onPick(option);
        }}
      >
        {options.map((o) => (
          <RadioGroup.Item
            key={String(o)}
            value={String(o)}
            disabled={disabled?.(o)}
            className={o === value ? "export__choice export__choice--on" : "export__choice"}
          >
            <span>{text(o)}</span>
            {hint && <span className="export__hint">{hint(o)}</span>}
          </RadioGroup.Item>
        ))}
      </RadioGroup.Root>
    </fieldset>
  );
}
