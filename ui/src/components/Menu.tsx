// A drop-down menu of actions; the primitive brings keyboard navigation, focus and roles.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import type { ReactElement } from "react";

export interface MenuItem {
  label: string;
  onSelect: () => void;
  danger?: boolean;
  disabled?: boolean;
}

export type MenuEntry = MenuItem | "separator";

export function Menu({
  trigger,
  items,
  align = "end",
}: {
  trigger: ReactElement;
  items: readonly MenuEntry[];
  align?: "start" | "center" | "end";
}) {
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger asChild>{trigger}</DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu anim-pop-in" align={align} sideOffset={6}>
          {items.map((item, i) =>
            item === "separator" ? (
              <DropdownMenu.Separator key={i} className="menu__separator" />
            ) : (
              <DropdownMenu.Item
                key={i}
                className={item.danger ? "menu__item menu__item--danger" : "menu__item"}
                disabled={item.disabled}
                onSelect={item.onSelect}
              >
                {item.label}
              </DropdownMenu.Item>
            ),
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
