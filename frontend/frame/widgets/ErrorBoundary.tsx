import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props {
  children?: ReactNode;
  fallback?: ReactNode;
}
interface State {
  error: unknown;
  crashed: boolean;
}

/** Keeps a crash inside one part of the window; "Try Again" only clears the crashed state. */
export class ErrorBoundary extends Component<Props, State> {
  override state: State = { error: null, crashed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, crashed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Uncaught error in UI:", error, info.componentStack);
  }

  override render(): ReactNode {
    if (!this.state.crashed) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <div role="alert" data-error-boundary="">
        <p>{this.state.error instanceof Error ? this.state.error.message : String(this.state.error)}</p>
        <button type="button" onClick={() => this.setState({ error: null, crashed: false })}>
          Try Again
        </button>
      </div>
    );
  }
}
