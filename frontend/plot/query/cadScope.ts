// A CAD client's answers belong to the client and the Plot instance it is connected
// through. A write that must not land after the user switched client or the service
// restarted captures the scope before it starts and checks it after each await.
import { useAppUIStore } from "../../frame/appearance/appUIStore";
import { usePlotRuntimeStore } from "../runtimeStore";

export interface CadScope {
  readonly clientId: string;
  readonly instanceId: string;
}

/** The client the user works with and the Plot instance now running. */
export function captureCadScope(clientId: string = useAppUIStore.getState().clientId): CadScope {
  return { clientId, instanceId: usePlotRuntimeStore.getState().runtime?.instanceId ?? "" };
}

/** True while `scope` is still the one in force for `clientId` (by default the app's client). */
export function isSameCadScope(scope: CadScope, clientId: string = useAppUIStore.getState().clientId): boolean {
  const now = captureCadScope(clientId);
  return now.clientId === scope.clientId && now.instanceId === scope.instanceId;
}
