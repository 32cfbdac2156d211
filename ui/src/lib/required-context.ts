// A context that one provider fills, and the hook that reads it and refuses to run outside it.
//
//   export const [HomeContext, useHome] = requiredContext<HomeState>('Home');
//   <HomeContext.Provider value={home}>…</HomeContext.Provider>   // useHome() inside
import { createContext, useContext, type Context } from 'react';

export function requiredContext<T>(name: string): [Context<T | null>, () => T] {
  const context = createContext<T | null>(null);
  const useRequired = (): T => {
    const value = useContext(context);
    if (value === null) throw new Error(`use${name} outside ${name}Provider`);
    return value;
  };
  return [context, useRequired];
}
