// Guards what a module draws: an error thrown while its tree renders replaces the module with a notice,
// for as long as this boundary lives (the slot makes a new one when the module draws anew).
import { Component, type ErrorInfo, type ReactNode } from "react";
import { tMessage } from "../core/messages";
import { Panel } from "../components/Panel";
import { EmptyState } from "../components/EmptyState";
import { AlertTriangle } from "../components/icons";

interface Props {
  title: string;
  children?: ReactNode;
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "object" && e !== null && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}

export class ModuleBoundary extends Component<Props, { error: string | null }> {
  state = { error: null as string | null };

  static getDerivedStateFromError(e: unknown) {
    return { error: errorText(e) };
  }

  componentDidCatch(e: unknown, info: ErrorInfo) {
    console.error("[modules] rendering stopped:", e, info.componentStack);
  }

  render() {
    if (this.state.error === null) return this.props.children;
    return (
      <Panel>
        <EmptyState
          icon={AlertTriangle}
          title={this.props.title}
          hint={tMessage({ code: "modules.crashed", params: { detail: this.state.error } })}
        />
      </Panel>
    );
  }
}
