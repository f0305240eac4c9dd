// The text button in its three variants; a plain button unless told otherwise, so it never submits a form.
import type { ButtonHTMLAttributes } from "react";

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
