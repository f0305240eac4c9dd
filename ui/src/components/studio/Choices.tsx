// One choice of the export dialog as a strip of radio buttons, each with its text and an optional hint.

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
      <div className="export__choices" role="radiogroup" aria-label={label}>
        {options.map((o) => (
          <button
            key={String(o)}
            type="button"
            role="radio"
            aria-checked={o === value}
            disabled={disabled?.(o)}
            className={o === value ? "export__choice export__choice--on" : "export__choice"}
            onClick={() => onPick(o)}
          >
            <span>{text(o)}</span>
            {hint && <span className="export__hint">{hint(o)}</span>}
          </button>
        ))}
      </div>
    </fieldset>
  );
}
