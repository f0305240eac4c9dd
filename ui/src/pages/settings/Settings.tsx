// The settings page: every persistent setting as a row in titled groups, applied as soon as it changes.
import { useLayoutEffect, useRef } from "react";
import { Link, useLocation } from "react-router";
import { version } from "../../../package.json";
import { LANGUAGES, useT } from "../../i18n";
import { inShell } from "../../core/ipc";
import { tMessage } from "../../core/messages";
import { useSettings } from "../../stores/settings";
import { Button } from "../../components/Button";
import { ErrorBanner } from "../../components/ErrorBanner";
import { Page } from "../../components/Page";
import { Moon, Sun } from "../../components/icons";
import { AiSettings } from "./AiSettings";
import { AudioSettings } from "./AudioSettings";
import { CacheRows } from "./CacheRows";
import { FolderRow } from "./FolderRow";
import { HardwareSettings } from "./HardwareSettings";
import { Group } from "./Group";
import { languageName } from "./languageName";
import { Row } from "./Row";
import { Segmented } from "./Segmented";
import { UpdateRows } from "./UpdateRows";
import "./settings.css";

export const SCALES = [80, 90, 100, 110, 125] as const;

/** What the user does to move about the page: from then on the page leaves the scroll to them. */
const USER_ACTS = ["wheel", "pointerdown", "keydown", "touchstart"] as const;

export function Settings() {
  const t = useT();
  const settings = useSettings((s) => s.settings);
  const error = useSettings((s) => s.error);
  const update = useSettings((s) => s.update);
  const resetDirs = useSettings((s) => s.resetDirs);
  const clearError = useSettings((s) => s.clearError);
  const location = useLocation();
  const section = (location.state as { section?: unknown } | null)?.section;

  const groups = useRef<HTMLDivElement>(null);
  // Each navigation carries a new state object, so a second notice scrolls again. The groups above the
  // section fill in as their data arrive (devices, models, the cache's size) and would push it out of
  // view: it is brought back whenever the page grows, until the user scrolls or acts.
  useLayoutEffect(() => {
    if (typeof section !== "string") return;
    const bring = () => document.getElementById(section)?.scrollIntoView({ block: "start" });
    bring();
    const page = groups.current;
    if (page === null || typeof ResizeObserver === "undefined") return;
    const growth = new ResizeObserver(bring);
    growth.observe(page);
    const stop = () => {
      growth.disconnect();
      for (const e of USER_ACTS) window.removeEventListener(e, stop, true);
    };
    for (const e of USER_ACTS) window.addEventListener(e, stop, true);
    return stop;
  }, [section, location.key]);

  return (
    <Page title={t("settings.title")}>
      <div className="settings" ref={groups}>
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
