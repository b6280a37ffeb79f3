package kovra.externalcall;

import java.io.File;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

// The class loaders of Java externals: one per class path, all below one loader of the custom class path
// the machine was started with. reset() drops them, so that classes defined after a kernel restart are
// loaded afresh while the machine itself keeps running.
public final class Loader {
    private static final Map<String, ClassLoader> loaders = new HashMap<>();
    private static ClassLoader custom;

    private Loader() {}

    private static URL[] urls(String path) throws MalformedURLException {
        List<URL> list = new ArrayList<>();
        if (path != null) {
            for (String entry : path.split(File.pathSeparator)) {
                if (!entry.isEmpty()) list.add(new File(entry).toURI().toURL());
            }
        }
        return list.toArray(new URL[0]);
    }

    private static synchronized ClassLoader customLoader() throws MalformedURLException {
        if (custom == null) {
            String path = System.getProperty("com.oxbane.externalcall.customclasspath", "");
            custom = new URLClassLoader(urls(path), ClassLoader.getSystemClassLoader());
        }
        return custom;
    }

    public static synchronized Class<?> find(String name, String classPath) throws Exception {
        String key = classPath == null ? "" : classPath;
        ClassLoader loader = loaders.get(key);
        if (loader == null) {
            loader = key.isEmpty() ? customLoader() : new URLClassLoader(urls(key), customLoader());
            loaders.put(key, loader);
        }
        return Class.forName(name, true, loader);
    }

    public static synchronized void reset() {
        loaders.clear();
        custom = null;
    }
}
