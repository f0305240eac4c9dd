// Badges, buttons, the drop-down list and the error banner.
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { ChevronDown } from "./icons";

export type BadgeTone = "neutral" | "signal" | "success" | "warning" | "danger";

export function Badge({ children, tone = "neutral" }: { children?: ReactNode; tone?: BadgeTone }) {
  return <span className={`badge badge--${tone}`}>{children}</span>;
}

export type ButtonVariant = "secondary" | "primary" | "danger";

export function Button({
  variant = "secondary",
  type = "button",
  className,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant }) {
  const classes = `button button--${variant}${className ? ` ${className}` : ""}`;
  return <button type={type} className={classes} {...rest} />;
}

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

export function ErrorBanner({ message, onClose, closeText }: { message: string; onClose: () => void; closeText: string }) {
  return (
    <div role="alert" className="error-banner">
      <p className="error-banner__message selectable">{message}</p>
      <button type="button" className="error-banner__close" onClick={onClose}>
        {closeText}
      </button>
    </div>
  );
}
