// The open project's named versions: the list to restore from, and a new one named by the user.
import * as Popover from "@radix-ui/react-popover";
import { useState } from "react";
import { i18n, useT } from "../../i18n";
import { useProject } from "../../stores/project";
import { Button } from "../Button";
import { NameDialog } from "../NameDialog";

export function Versions() {
  const t = useT();
  const versions = useProject((s) => s.versions);
  const [open, setOpen] = useState(false);
  const [naming, setNaming] = useState(false);
  return (
    <>
      <Popover.Root
        open={open}
        onOpenChange={(o) => {
          setOpen(o);
          if (o) void useProject.getState().loadVersions();
        }}
      >
        <Popover.Trigger asChild>
          <Button>{t("studio.versions")}</Button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="popover anim-pop-in versions" sideOffset={6} align="end" collisionPadding={12}>
            <div className="versions__head">
              <h3 className="popover__title">{t("studio.versions")}</h3>
              <Button onClick={() => setNaming(true)}>{t("studio.createVersion")}</Button>
            </div>
            {versions === null ? (
              <p className="versions__note">{t("jobs.logLoading")}</p>
            ) : versions.length === 0 ? (
              <p className="versions__note">{t("studio.versionsEmpty")}</p>
            ) : (
              <ul className="versions__list">
                {versions.map((v) => (
                  <li key={v.id} className="versions__row">
                    <div>
                      <p className="versions__label" title={v.label ?? undefined}>
                        {v.label ?? t(v.auto ? "studio.versionAuto" : "studio.versionManual")}
                      </p>
                      <p className="versions__meta">
                        {new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium", timeStyle: "short" }).format(
                          v.savedAt,
                        )}
                        , {t("studio.trackCount", { count: v.trackCount })}
                      </p>
                    </div>
                    <Button
                      onClick={() => {
                        setOpen(false);
                        void useProject.getState().restoreVersion(v.id);
                      }}
                    >
                      {t("studio.restore")}
                    </Button>
                  </li>
                ))}
              </ul>
            )}
            <p className="popover__hint">{t("studio.versionsHint")}</p>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <NameDialog
        open={naming}
        onOpenChange={setNaming}
        title={t("studio.createVersion")}
        description={t("studio.createVersionHint")}
        label={t("studio.versionLabel")}
        submitText={t("studio.createVersion")}
        cancelText={t("common.cancel")}
        allowEmpty
        onSubmit={(label) => useProject.getState().createVersion(label.trim())}
      />
    </>
  );
}
