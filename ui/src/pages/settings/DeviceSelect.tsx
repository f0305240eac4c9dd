// A device setting's list: the system's device first, the listed devices, and a stored device that is
// unplugged kept visible as such.
import { useT } from "../../i18n";
import { inShell } from "../../core/ipc";
import { Select } from "../../components/Select";
import { type AudioDevice, deviceEntries } from "./audio";

export function DeviceSelect({
  label,
  devices,
  value,
  onChange,
}: {
  label: string;
  devices: readonly AudioDevice[];
  value: string | null;
  onChange: (id: string | null) => void;
}) {
  const t = useT();
  const entries = deviceEntries(devices, value, t("settings.systemDevice"), t("settings.deviceUnplugged"));
  return (
    <span className="settings-select">
      <Select
        label={label}
        value={value ?? ""}
        disabled={!inShell}
        options={entries}
        onChange={(v) => onChange(v === "" ? null : v)}
      />
    </span>
  );
}
