import { Check, Sparkles, X } from "lucide-react";
import { useEffect, useId } from "react";

import { useAppUIStore } from "../appearance/appUIStore";
import { readStored } from "../lib/storage";
import { ONBOARDING_COMPLETED_KEY } from "../lib/storageKeys";
import { localText } from "../messages/local";
import { useGlobalModal, type WorkflowChoice } from "../mainWindow";
import { Button, IconButton } from "../widgets/Button";
import { DialogFrame } from "../widgets/DialogFrame";
import { Checkbox } from "../widgets/fields";
import { LayoutIcon, ModelPrintIcon, SheetSetBadgeIcon } from "../widgets/FileTypeIcons";
import { onboardingTexts } from "./texts";
import styles from "./Onboarding.module.css";

type TextKey = keyof typeof onboardingTexts;

const CARDS: ReadonlyArray<{ id: WorkflowChoice; prefix: "current" | "batch" | "sheetSet"; Icon: typeof LayoutIcon }> = [
  { id: "current_layout", prefix: "current", Icon: LayoutIcon },
  { id: "batch_model", prefix: "batch", Icon: ModelPrintIcon },
  { id: "sheetset", prefix: "sheetSet", Icon: SheetSetBadgeIcon },
];

const LANGUAGES = [
  { code: "zh", label: "简" },
  { code: "zht", label: "繁" },
  { code: "en", label: "EN" },
] as const;

/** The workflow chooser: three publishing workflows as cards, with an option to remember the choice. */
export function Onboarding() {
  const v = useGlobalModal();
  const titleId = useId();
  const introId = useId();
  const { activeTab, setShowOnboarding } = v;

  // Offered once per window, on the first entry to the home page, until a choice is remembered.
  useEffect(() => {
    if (activeTab !== "console" || useAppUIStore.getState().onboardingOffered) return;
    useAppUIStore.setState({ onboardingOffered: true });
    if (readStored(ONBOARDING_COMPLETED_KEY) !== "true") setShowOnboarding(true);
  }, [activeTab, setShowOnboarding]);

  if (!v.showOnboarding) return null;
  const lt = (key: TextKey) => localText(onboardingTexts, key, v.lang);
  const selected = v.selectedOnboardingCard;

  const close = () => {
    if (!selected) {
      v.setSelectedOnboardingCard("current_layout");
      v.openWorkspaceDestination("model_current");
    }
    v.setShowOnboarding(false);
  };

  return (
    <DialogFrame labelledBy={titleId} describedBy={introId} width={880} enterOffset={15} onDismiss={close} className={styles.panel}>
      <div className={styles.top}>
        <div className={styles.languages} role="group" aria-label={lt("languages")}>
          {LANGUAGES.map(({ code, label }) => (
            <span key={code} className={styles.language} data-current={v.lang === code || undefined}>
              {label}
            </span>
          ))}
        </div>
        <IconButton label={lt("close")} icon={<X size={16} aria-hidden />} onClick={close} />
      </div>
      <div className={styles.body}>
        <span className={styles.badge}>
          <Sparkles size={12} aria-hidden />
          {lt("badge")}
        </span>
        <h2 id={titleId} className={styles.heading}>
          {lt("heading")}
        </h2>
        <p id={introId} className={styles.intro}>
          {lt("intro")}
        </p>
        <div className={styles.cards} role="radiogroup" aria-labelledby={titleId}>
          {CARDS.map(({ id, prefix, Icon }) => {
            const isSelected = selected === id;
            return (
              <button
                key={id}
                type="button"
                role="radio"
                aria-checked={isSelected}
                data-card={id}
                className={styles.card}
                onClick={() => v.setSelectedOnboardingCard(id)}
                onDoubleClick={() => {
                  v.setSelectedOnboardingCard(id);
                  v.handleChooseWorkflow(id);
                }}
              >
                <span className={styles.cardHead}>
                  <span className={styles.cardIcon}>
                    <Icon />
                  </span>
                  <span className={styles.tag}>{lt(`${prefix}Tag`)}</span>
                </span>
                <span className={styles.cardTitle}>
                  {lt(`${prefix}Title`)}
                  {isSelected && <Check size={16} aria-hidden className={styles.check} />}
                </span>
                <span className={styles.cardText}>{lt(`${prefix}Text`)}</span>
                <span className={styles.scenarioTitle}>{lt("keyScenarios")}</span>
                <span className={styles.scenarios}>
                  {([1, 2, 3] as const).map((n) => (
                    <span key={n} className={styles.scenario}>
                      {lt(`${prefix}Scenario${n}`)}
                    </span>
                  ))}
                </span>
              </button>
            );
          })}
        </div>
      </div>
      <div className={styles.footer}>
        <Checkbox checked={v.onboardingRemember} onChange={v.setOnboardingRemember} label={lt("remember")} />
        <Button variant="primary" size="lg" disabled={!selected} onClick={() => selected && v.handleChooseWorkflow(selected)}>
          {lt("start")}
        </Button>
      </div>
    </DialogFrame>
  );
}
