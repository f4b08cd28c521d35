"""The layers of cmake/layers.txt, shared by scripts/check_layers and scripts/check_headers.

The same rules as cmake/PelicanTargets.cmake: one folder a line, lowest first, then the folders
it links; "<parent>/*" declares every other subfolder of src/<parent> and tests/<parent> a
screen family, and a path belongs to the longest declared folder it starts with.
"""
import os
import re

NAME = re.compile(r'^[a-z0-9_]+(/[a-z0-9_]+)*(/\*)?$')


class LayerError(Exception):
    pass


def subdirs(path):
    if not os.path.isdir(path):
        return []
    return [e for e in os.listdir(path) if os.path.isdir(os.path.join(path, e))]


def read_layers(root):
    """Answers (order, deps, rank): folders lowest first, direct links, and rank (families share one)."""
    path = os.path.join(root, 'cmake', 'layers.txt')
    order, deps, rank, patterns = [], {}, {}, set()
    level = 0
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            folder, links = words[0], words[1:]
            where = f'cmake/layers.txt:{number}'
            if not NAME.match(folder):
                raise LayerError(f'{where}: "{folder}" is not a folder name')
            if folder in deps or folder in patterns:
                raise LayerError(f'{where}: {folder} is declared twice')
            for dep in links:
                if dep not in deps:
                    raise LayerError(f'{where}: {folder} links {dep}, which is not a folder declared above it')
            level += 1
            if folder.endswith('/*'):
                patterns.add(folder)
                parent = folder[:-2]
                names = set(subdirs(os.path.join(root, 'src', parent)))
                names |= set(subdirs(os.path.join(root, 'tests', parent)))
                for name in sorted(names):
                    family = f'{parent}/{name}'
                    if family in deps or name == '__pycache__':
                        continue
                    if not re.match(r'^[a-z0-9_]+$', name):
                        raise LayerError(f'src/{family}: a screen family folder is named in lower '
                                         'case letters, digits and underscores')
                    order.append(family)
                    deps[family] = links
                    rank[family] = level
            else:
                order.append(folder)
                deps[folder] = links
                rank[folder] = level
    return order, deps, rank


def closure(deps):
    memo = {}

    def reach(folder):
        if folder not in memo:
            seen = set()
            for dep in deps[folder]:
                seen.add(dep)
                seen |= reach(dep)
            memo[folder] = seen
        return memo[folder]

    return {folder: reach(folder) for folder in deps}


def owner(rel, folders):
    """The declared folder a path under src/ belongs to: the longest matching prefix; None for
    a file at the root of src/, where no folder holds it."""
    rel = rel.replace('\\', '/')
    if rel.startswith('native/') or rel == 'native':
        return 'native'
    if '/' not in rel:
        return None
    best = None
    for folder in folders:
        if rel.startswith(folder + '/') and (best is None or len(folder) > len(best)):
            best = folder
    return best


def layer_id(folder):
    """"ui/kit" -> "ui_kit": the part after "pelican_" of the folder's library."""
    return folder.replace('/', '_')


def read_domains(root):
    """Answers {layer: (order, deps)} from cmake/domains.txt, or {} when the file is missing.

    One domain folder a line ("state/im"), lowest first, then the domains of the same layer it
    includes; like the layers, a domain may link only domains declared above it, so the links
    between domains stay one-way.
    """
    path = os.path.join(root, 'cmake', 'domains.txt')
    if not os.path.isfile(path):
        return {}
    layers = {}
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            domain, links = words[0], words[1:]
            where = f'cmake/domains.txt:{number}'
            if not re.match(r'^[a-z0-9_]+(/[a-z0-9_]+)+$', domain):
                raise LayerError(f'{where}: "{domain}" is not a domain folder (<layer>/<domain>)')
            layer = domain.rsplit('/', 1)[0]
            order, deps = layers.setdefault(layer, ([], {}))
            if domain in deps:
                raise LayerError(f'{where}: {domain} is declared twice')
            for dep in links:
                if dep.rsplit('/', 1)[0] != layer:
                    raise LayerError(f'{where}: {domain} links {dep}, a domain of another layer '
                                     '(layers link in cmake/layers.txt)')
                if dep not in deps:
                    raise LayerError(f'{where}: {domain} links {dep}, which is not a domain declared above it')
            order.append(domain)
            deps[domain] = links
    return layers
