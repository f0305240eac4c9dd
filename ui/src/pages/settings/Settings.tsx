// The settings page: every persistent setting as a row in titled groups, applied as soon as it changes.
import { useEffect, useLayoutEffect, useState } from "react";
import { Link, useLocation } from "react-router";
import { version } from "../../../package.json";
import { LANGUAGES, useT } from "../../i18n";
import { formatBytes } from "../../core/format";
import { type AppError, call, inShell } from "../../core/ipc";
import { isActive, useJobs } from "../../core/jobs";
import { tMessage } from "../../core/messages";
import { type Settings as SettingsRecord, useSettings } from "../../core/settings";
import { Button, ErrorBanner } from "../../ui/controls";
import { Page } from "../../ui/frame";
import { Folder, Moon, Sun, Trash } from "../../ui/icons";
import { AiSettings } from "./AiSettings";
import { AudioSettings } from "./AudioSettings";
import { HardwareSettings } from "./HardwareSettings";
import { Group, languageName, Row, Segmented } from "./rows";
import { UpdateRows } from "./UpdateRows";
import "./settings.css";

export const SCALES = [80, 90, 100, 110, 125] as const;
export const CACHE_SIZES_GB = [1, 2, 5, 10, 20] as const;

export interface StorageInfo {
  cacheDir: string;
  cacheBytes: number;
  dataDir: string;
}

export function FolderRow({
  label,
  hint,
  field,
}: {
  label: string;
  hint: string;
  field: "projectsDir" | "exportsDir";
}) {
  const t = useT();
  const path = useSettings((s) => s.settings[field]);
  const update = useSettings((s) => s.update);

  async function choose() {
    let picked: string | string[] | null;
    try {
      picked = await call<string | string[] | null>("plugin:dialog|open", {
        title: label,
        directory: true,
        multiple: false,
        ...(path ? { defaultPath: path } : {}),
      });
    } catch (e) {
      useSettings.setState({ error: e as AppError });
      return;
    }
    const folder = Array.isArray(picked) ? picked[0] : picked;
    if (!folder || folder === path) return;
    await update({ [field]: folder } as Partial<SettingsRecord>);
  }

  return (
    <Row
      label={<span id={`${field}-label`}>{label}</span>}
      hint={
        <>
          <p>{hint}</p>
          {path ? (
            <p className="settings-path" title={path}>
              <Folder size={14} />
              <span className="settings-path__text selectable">{path}</span>
            </p>
          ) : (
            <p>{t("settings.desktopOnly")}</p>
          )}
        </>
      }
    >
      {/* Two rows share the button's name: the row's label tells them apart. */}
      <Button disabled={!inShell} aria-describedby={`${field}-label`} onClick={() => void choose()}>
        {t("settings.changeFolder")}
      </Button>
    </Row>
  );
}

export function CacheRows() {
  const t = useT();
  const cacheMaxMb = useSettings((s) => s.settings.cacheMaxMb);
  const language = useSettings((s) => s.settings.language);
  const update = useSettings((s) => s.update);
  const trimming = useJobs((s) => Object.values(s.jobs).some((j) => j.kind === "cache.trim" && isActive(j)));
  const [info, setInfo] = useState<StorageInfo | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!inShell) return;
    let live = true;
    call<StorageInfo>("storage_info")
      .then((answer) => live && setInfo(answer))
      .catch((e: AppError) => live && setError(tMessage(e)));
    return () => {
      live = false;
    };
  }, [trimming]);

  async function clear() {
    try {
      await call<number>("cache_clear");
    } catch (e) {
      setError(tMessage(e as AppError));
    }
  }

  const status = trimming
    ? t("settings.cacheClearing")
    : !inShell
      ? t("settings.desktopOnly")
      : info
        ? t("settings.cacheUsed", { size: formatBytes(info.cacheBytes, language) })
        : "";

  return (
    <>
      <Row label={t("settings.cache")} hint={t("settings.cacheHint")}>
        <span className="settings-status" aria-live="polite">
          {status}
        </span>
        <Button
          disabled={!inShell || trimming || info?.cacheBytes === 0}
          onClick={() => void clear()}
        >
          <Trash size={16} />
          {t("settings.cacheClear")}
        </Button>
      </Row>
      <Row label={t("settings.cacheMax")} hint={t("settings.cacheMaxHint")}>
        <Segmented
          label={t("settings.cacheMax")}
          value={cacheMaxMb}
          options={CACHE_SIZES_GB.map((gb) => ({ value: gb * 1024, label: `${gb} Go` }))}
          onChange={(mb) => void update({ cacheMaxMb: mb })}
        />
      </Row>
      {error !== null && (
        <ErrorBanner message={error} closeText={t("common.close")} onClose={() => setError(null)} />
      )}
    </>
  );
}

export function Settings() {
  const t = useT();
  const settings = useSettings((s) => s.settings);
  const error = useSettings((s) => s.error);
  const update = useSettings((s) => s.update);
  const resetDirs = useSettings((s) => s.resetDirs);
  const clearError = useSettings((s) => s.clearError);
  const location = useLocation();
  const section = (location.state as { section?: unknown } | null)?.section;

  // Each navigation carries a new state object, so a second notice scrolls again.
  useLayoutEffect(() => {
    if (typeof section !== "string") return;
    document.getElementById(section)?.scrollIntoView({ block: "start" });
  }, [section, location.key]);

  return (
    <Page title={t("settings.title")}>
      <div className="settings">
        {error && <ErrorBanner message={tMessage(error)} closeText={t("common.close")} onClose={clearError} />}
        <Group title={t("settings.interface")}>
          <Row label={t("settings.theme")}>
            <Segmented
              label={t("settings.theme")}
              value={settings.theme}
              options={[
                { value: "dark", label: t("settings.themeDark"), icon: Moon },
                { value: "light", label: t("settings.themeLight"), icon: Sun },
              ]}
              onChange={(theme) => void update({ theme })}
            />
          </Row>
          <Row label={t("settings.scale")} hint={t("settings.scaleHint")}>
            <Segmented
              label={t("settings.scale")}
              value={settings.uiScale}
              options={SCALES.map((s) => ({ value: s, label: `${s} %` }))}
              onChange={(uiScale) => void update({ uiScale })}
            />
          </Row>
          <Row label={t("settings.language")} hint={t("settings.languageHint")}>
            <Segmented
              label={t("settings.language")}
              value={settings.language}
              options={LANGUAGES.map((code) => ({ value: code, label: languageName(code) }))}
              onChange={(language) => void update({ language })}
            />
          </Row>
        </Group>
        <Group title={t("settings.storage")}>
          <FolderRow label={t("settings.projectsDir")} hint={t("settings.projectsDirHint")} field="projectsDir" />
          <FolderRow label={t("settings.exportsDir")} hint={t("settings.exportsDirHint")} field="exportsDir" />
          <Row label={t("settings.defaultDirs")} hint={t("settings.defaultDirsHint")}>
            <Button disabled={!inShell} onClick={() => void resetDirs()}>
              {t("settings.resetDirs")}
            </Button>
          </Row>
          <CacheRows />
        </Group>
        <Group title={t("settings.audio")}>
          <AudioSettings />
        </Group>
        <Group title={t("settings.performance")}>
          <HardwareSettings />
        </Group>
        <Group title={t("settings.ai")}>
          <AiSettings />
        </Group>
        <Group id="a-propos" title={t("settings.about")}>
          <Row label={t("settings.version", { version })} hint={t("settings.versionHint")} />
          <UpdateRows />
          <Row label={t("settings.notices")} hint={t("settings.noticesHint")}>
            <Link className="button button--secondary" to="/parametres/licences">
              {t("settings.showNotices")}
            </Link>
          </Row>
        </Group>
      </div>
    </Page>
  );
}
