// The text button in its three variants; a plain button unless told otherwise, so it never submits a form.
import type { ComponentProps } from "react";

export type ButtonVariant = "secondary" | "primary" | "danger";

export function Button({
  variant = "secondary",
  type = "button",
  className,
  ...rest
}: ComponentProps<"button"> & { variant?: ButtonVariant }) {
  const classes = `button button--${variant}${className ? ` ${className}` : ""}`;
  return <button type={type} className={classes} {...rest} />;
}
