// The modal dialog for entering a name: new project, renaming, a version's label.
import * as Dialog from "@radix-ui/react-dialog";
import { type FormEvent, useEffect, useId, useRef, useState } from "react";
import { Button } from "./Button";
import { useReturnFocus } from "./useReturnFocus";

export interface NameDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  description?: string;
  label: string;
  initial?: string;
  submitText: string;
  cancelText: string;
  allowEmpty?: boolean;
  maxLength?: number;
  onSubmit: (value: string) => Promise<unknown> | unknown;
}

export function NameDialog({
  open,
  onOpenChange,
  title,
  description,
  label,
  initial = "",
  submitText,
  cancelText,
  allowEmpty = false,
  maxLength = 120,
  onSubmit,
}: NameDialogProps) {
  const [value, setValue] = useState(initial);
  const [running, setRunning] = useState(false);
  // The state flag is one render late: a second Enter in the same tick must see the first submission.
  const busy = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  const fieldId = useId();
  const focus = useReturnFocus();

  useEffect(() => {
    if (open) setValue(initial);
  }, [open, initial]);

  const ready = allowEmpty || value.trim() !== "";

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!ready || busy.current) return;
    busy.current = true;
    setRunning(true);
    try {
      await onSubmit(value.trim());
      onOpenChange(false);
    } catch {
      // The caller reports its failure; the dialog stays open with the value kept.
    } finally {
      busy.current = false;
      setRunning(false);
    }
  }

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog anim-pop-in"
          aria-describedby={description === undefined ? undefined : `${fieldId}-description`}
          onOpenAutoFocus={(e) => {
            focus.onOpen(e);
            e.preventDefault();
            input.current?.focus();
          }}
          onCloseAutoFocus={focus.onClose}
        >
          <form onSubmit={submit}>
            <Dialog.Title className="dialog__title">{title}</Dialog.Title>
            {description !== undefined && (
              <Dialog.Description id={`${fieldId}-description`} className="dialog__description">
                {description}
              </Dialog.Description>
            )}
            <label className="field" htmlFor={fieldId}>
              <span className="field__label">{label}</span>
              <input
                ref={input}
                id={fieldId}
                className="field__input"
                value={value}
                maxLength={maxLength}
                autoComplete="off"
                onChange={(e) => setValue(e.target.value)}
                onFocus={(e) => e.currentTarget.select()}
              />
            </label>
            <div className="dialog__buttons">
              <Dialog.Close asChild>
                <Button>{cancelText}</Button>
              </Dialog.Close>
              <Button type="submit" variant="primary" disabled={!ready || running}>
                {submitText}
              </Button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
