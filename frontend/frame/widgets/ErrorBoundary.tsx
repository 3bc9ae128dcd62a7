import { CircleAlert } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";

import { useAppUIStore } from "../appearance/appUIStore";
import { errorText } from "../lib/errorText";
import { translate } from "../messages/translate";
import { Button } from "./Button";
import styles from "./ErrorBoundary.module.css";

interface Props {
  children?: ReactNode;
  fallback?: ReactNode;
}
interface State {
  hasError: boolean;
  error: unknown;
}

/** Keeps a crash inside one part of the window; "Try Again" only clears the crashed state. */
export class ErrorBoundary extends Component<Props, State> {
  override state: State = { hasError: false, error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { hasError: true, error };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Uncaught error in UI:", error, info.componentStack);
  }

  override render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return <CrashPanel error={this.state.error} onRetry={() => this.setState({ hasError: false, error: null })} />;
  }
}

function CrashPanel({ error, onRetry }: { error: unknown; onRetry(): void }) {
  const locale = useAppUIStore((s) => s.locale);
  return (
    <div role="alert" className={styles.panel} data-error-boundary="">
      <div className={styles.heading}>
        <CircleAlert className={styles.icon} size={20} strokeWidth={1.75} aria-hidden />
        <h2 className={styles.title}>{translate(locale, "common", "errorBoundary.title")}</h2>
      </div>
      <pre className={styles.message}>{errorText(error)}</pre>
      <Button variant="primary" onClick={onRetry}>
        {translate(locale, "common", "errorBoundary.retry")}
      </Button>
    </div>
  );
}
